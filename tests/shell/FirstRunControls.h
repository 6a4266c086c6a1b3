#pragma once

// The controls a new user goes through, clicked where the program draws them.
#include "ProgramHarness.h"

namespace program_test {

// The controls of the first-run path: the settings button from the window's top-right corner, the
// modals' from the window's centre (at the default 125 % scale).
class ProgramWindow : public WindowInput {
public:
    using WindowInput::WindowInput;

    void AcceptDisclosures() const {
        ClickFromCentre(-428, 285);  // the audio consent box
        ClickFromCentre(-428, 329);  // the risk consent box
        ClickFromCentre(332, 384);   // Accept and continue
    }
    void OpenSettings() const {
        ClickAt(Window().width - 42, 53);
        // The modal's controls can be hit once it has appeared.
        std::this_thread::sleep_for(300ms);
    }
    void ChooseAlpaca() const {
        ClickFromCentre(319, -285);  // the provider list
        ClickFromCentre(252, -248);  // its Alpaca item
    }
    void TypeAlpacaKeys(const std::string& keyId, const std::string& secret) const {
        ClickFromCentre(319, -196);
        Type(keyId);
        ClickFromCentre(319, -150);
        Type(secret);
    }
    void SaveAlpacaKeys() const { ClickFromCentre(189, -100); }
    void TestConnection() const { ClickFromCentre(349, -100); }
    void StoreTemplateWithTickers() const { ClickFromCentre(-243, 35); }
    void CloseSettings() const { ClickFromCentre(369, 416); }
};

}  // namespace program_test
