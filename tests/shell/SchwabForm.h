#pragma once

#include "ProgramHarness.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include <string>

namespace program_test {

// The Schwab form's controls, from the centre of a 1480 x 900 window at the default 125 % scale.
class SchwabForm : public WindowInput {
public:
    using WindowInput::WindowInput;

    // The next click waits for the modal's control it needs.
    void Open() const { ClickControl("##settings", Window().width - 42, 53); }
    // The form reads the saved configuration first.
    void ChooseSchwab() const {
        ClickControlFromCentre("##broker provider", 319, -260);
        ClickControlFromCentre("Charles Schwab", 252, -195);
    }
    // The same, then waits for the form the read ends on, which the tests type into. The form's fields are
    // shown a frame after the read began.
    void ChooseSchwabAndAwaitItsFields() const {
        ChooseSchwab();
        AwaitShown("##schwab app key");
        AwaitTextGone("Reading the saved Schwab configuration");
    }
    void TypeAppKeys(const std::string& key, const std::string& secret) const {
        FillFromCentre("##schwab app key", 319, -215, key);
        FillFromCentre("##schwab app secret", 319, -170, secret);
    }
    void ChooseAlpaca() const {
        ClickControlFromCentre("##broker provider", 319, -260);
        ClickControlFromCentre("Alpaca", 252, -223);
        AwaitShown("##alpaca key id");
    }
    // Sign in on the credential form, Sign out on the signed-in one: the same place.
    void PressSignIn() const { ClickControlFromCentre("Sign in", 319, -76); }
    void PressSignOut() const { ClickControlFromCentre("Sign out", 319, -76); }
};

}  // namespace program_test
