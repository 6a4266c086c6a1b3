#pragma once

// The controls a new user goes through, clicked where the program draws them.
#include "ProgramHarness.h"

namespace program_test {

// The controls of the first-run path: the settings button from the window's top-right corner, the
// modals' from the window's centre (at the default 125 % scale). Each click waits for its control to be
// shown and to take it (see WindowInput).
class ProgramWindow : public WindowInput {
public:
    using WindowInput::WindowInput;

    void AcceptDisclosures() const {
        ClickControlFromCentre("##audio consent", -428, 285);
        ClickControlFromCentre("##risk consent", -428, 329);
        ClickControlFromCentre("Accept and continue", 332, 384);  // enabled once both boxes are ticked
    }
    // The next click waits for the modal's control it needs.
    void OpenSettings() const { ClickControl("##settings", Window().width - 42, 53); }
    void ChooseAlpaca() const {
        ClickControlFromCentre("##broker provider", 319, -285);
        ClickControlFromCentre("Alpaca", 252, -248);
    }
    void TypeAlpacaKeys(const std::string& keyId, const std::string& secret) const {
        FillFromCentre("##alpaca key id", 319, -196, keyId);
        FillFromCentre("##alpaca secret key", 319, -150, secret);
    }
    void SaveAlpacaKeys() const { ClickControlFromCentre("Save", 189, -100); }
    void TestConnection() const { ClickControlFromCentre("Test connection", 349, -100); }
    void StoreTemplateWithTickers() const { ClickControlFromCentre("With tickers", -243, 35); }
    void CloseSettings() const {
        ClickControlFromCentre("Done", 369, 416);
        AwaitGone("Done");
    }
};

}  // namespace program_test
