#pragma once
// Owns where the main loop stops reading queued input before a frame.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Dear ImGui 1.86 reads keys and mouse buttons as states at each frame: a press and its release read
// before one frame cancel out (an on-screen keyboard's Return, a quick Backspace on a busy machine),
// and a press read after a release of the same key is never seen. A frame also applies typed text
// before keys, so text read after a Backspace or Tab would land before it. The loop therefore hands
// the queued events over in order and stops before one that would change a key or button a second
// time, or before text that follows a press without text of its own; the rest stays queued for the
// next pass, after the frame. A key whose press typed text acts through that text, which the frame
// applies in full and in order, so its changes pass: typing never waits for frames. Modifiers pass too:
// Dear ImGui takes them from the keyboard's state with each key, not from their own events. A frame
// takes the pointer's place where the batch leaves it, so a move after a button change waits: the press
// or release acts where it happened. A release after moves waits too: what follows the pointer while
// a button is down (a splitter) sees those moves only in a frame that still has the button down. A
// click moves the caret in the frame that reads it, and that frame applies all its text to the field
// that has the caret then: text and button changes wait for each other. Tab hands the focus to the next
// field only in the frame after its own, and that field drops the text of that frame: the batch ends
// after a Tab press and the next pass reads no new press or text, so what follows reaches the field once
// it has the focus. That pass still reads releases: a key left down over a slow frame would repeat in
// Dear ImGui. Held-key repeats and all other events pass.
class InputBatch {
public:
    enum class Kind { KeyDown, KeyRepeat, KeyUp, ButtonDown, ButtonUp, Text, Motion, Other };
    struct Event {
        Kind kind = Kind::Other;
        std::int32_t code = 0;    // the key's scancode or the button's number
        bool modifier = false;    // a key that types nothing on its own (Shift, Ctrl, Alt, the logo key)
        bool movesFocus = false;  // Tab
    };

    // A pass begins: the frame it draws will show everything the batch admits.
    void Begin() {
        changed_.clear();
        pressesWithoutText_ = 0;
        lastPress_ = NoPress;
        buttonChanged_ = false;
        textRead_ = false;
        motionRead_ = false;
        if (heldPasses_ > 0) {
            --heldPasses_;
        }
    }

    // True in the pass after a Tab press: it reads no new input but still needs its frame.
    bool Holding() const { return heldPasses_ > 0; }

    // True: the event belongs to this batch. False: the batch ends before it.
    bool Admits(const Event& event) {
        if (heldPasses_ > 1) {
            return false;  // the rest of Tab's own pass
        }
        if (heldPasses_ > 0 &&
            (event.kind == Kind::KeyDown || event.kind == Kind::ButtonDown || event.kind == Kind::Text)) {
            return false;
        }
        switch (event.kind) {
        case Kind::KeyDown:
        case Kind::KeyUp:
        case Kind::ButtonDown:
        case Kind::ButtonUp: {
            if (event.modifier) {
                return true;
            }
            const bool button = event.kind == Kind::ButtonDown || event.kind == Kind::ButtonUp;
            if (button && textRead_) {
                return false;
            }
            if (event.kind == Kind::ButtonUp && motionRead_) {
                return false;
            }
            auto change = std::find_if(changed_.begin(), changed_.end(), [&](const Change& earlier) {
                return earlier.button == button && earlier.code == event.code;
            });
            if (change != changed_.end() && !change->typed) {
                return false;
            }
            if (change == changed_.end()) {
                change = changed_.insert(changed_.end(), Change{button, event.code, false});
            }
            if (event.kind == Kind::KeyDown) {
                change->typed = false;  // until its text comes
                ++pressesWithoutText_;
                lastPress_ = static_cast<std::size_t>(change - changed_.begin());
                if (event.movesFocus) {
                    heldPasses_ = 2;  // the rest of this pass and the next
                }
            }
            buttonChanged_ = buttonChanged_ || button;
            return true;
        }
        case Kind::Motion:
            if (buttonChanged_) {
                return false;
            }
            motionRead_ = true;
            return true;
        case Kind::Text:
            // The text of the latest press is its own; any press before that typed nothing.
            if (pressesWithoutText_ > 1 || buttonChanged_) {
                return false;
            }
            textRead_ = true;
            if (lastPress_ != NoPress) {
                changed_[lastPress_].typed = true;
            }
            pressesWithoutText_ = 0;
            lastPress_ = NoPress;
            return true;
        default:
            return true;
        }
    }

private:
    static constexpr std::size_t NoPress = static_cast<std::size_t>(-1);
    struct Change {
        bool button = false;
        std::int32_t code = 0;
        bool typed = false;  // its latest press typed text
    };
    std::vector<Change> changed_;
    int pressesWithoutText_ = 0;
    std::size_t lastPress_ = NoPress;
    bool buttonChanged_ = false;
    bool textRead_ = false;
    bool motionRead_ = false;
    int heldPasses_ = 0;
};
