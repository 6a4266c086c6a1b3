#pragma once
// Owns where the main loop stops reading queued input before a frame.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Dear ImGui 1.86 reads input as states at each new frame: each key and button, the pointer's place, the
// modifiers (as the last key event left them) and the field with the caret; typed text it applies in
// order, before the keys. The loop hands the queued events over in order, and one rule ends the batch:
// an event that would change the meaning of one already admitted in this frame waits for the next
// frame, so every event is applied with its own place, modifiers and time. The rest stays queued for the
// next pass, after the frame. What each event's meaning rests on, and what changes it:
// - A key or button change rests on that key's or button's state: its next change waits (a tap's release
//   would cancel the press; a press after a release would never be seen). A key whose press typed text
//   acts through that text instead, so typing never waits for frames.
// - A key or button press and a wheel notch rest on every modifier (Shift+Tab, a Shift-click); a key press
//   that typed text, as text itself does, only on Ctrl, Alt and the logo key (a frame with Ctrl down drops
//   typed text). Each key event sets the modifiers it carries: one that sets different ones waits.
//   Capitals typed in a row pass: Shift changes no typed text.
// - A button change and a wheel notch rest on the pointer's place: a move after them waits. Moves rest on
//   the buttons held (what follows the pointer while a button is down sees the moves only in a frame that
//   still has the button down): a release after moves waits.
// - Text rests on the field with the caret and on the order of presses: a click moves the caret in the
//   frame that reads it, so text and button changes wait for each other, and text after a press without
//   text of its own waits (the frame would type it first). Tab hands the focus to the next field only in
//   the frame after its own, and that field drops the text of that frame: the batch ends after a Tab
//   press and the next pass reads no new press or text. That pass still reads releases: a key left down
//   over a slow frame would repeat in Dear ImGui.
// Held-key repeats and all other events pass.
class InputBatch {
public:
    enum class Kind { KeyDown, KeyRepeat, KeyUp, ButtonDown, ButtonUp, Wheel, Text, Motion, Other };
    // The modifiers Dear ImGui reads.
    static constexpr std::uint8_t Ctrl = 1;
    static constexpr std::uint8_t Shift = 2;
    static constexpr std::uint8_t Alt = 4;
    static constexpr std::uint8_t Super = 8;
    struct Event {
        Kind kind = Kind::Other;
        std::int32_t code = 0;       // the key's scancode or the button's number
        bool modifier = false;       // a key that types nothing on its own (Shift, Ctrl, Alt, the logo key)
        bool movesFocus = false;     // Tab
        std::uint8_t modifiers = 0;  // a key event's: those held once it happened
    };

    // A pass begins: the frame it draws will show everything the batch admits.
    void Begin() {
        changed_.clear();
        pressesWithoutText_ = 0;
        lastPress_ = NoPress;
        textModifiersRead_ = 0;
        wheelRead_ = false;
        placeRead_ = false;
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
        const bool key = event.kind == Kind::KeyDown || event.kind == Kind::KeyRepeat || event.kind == Kind::KeyUp;
        if (key && ((event.modifiers ^ modifiers_) & ModifiersRead()) != 0) {
            return false;
        }
        if (!ChangesNothingRead(event)) {
            return false;
        }
        Admit(event);
        if (key) {
            modifiers_ = event.modifiers;
        }
        return true;
    }

private:
    static constexpr std::uint8_t AllModifiers = Ctrl | Shift | Alt | Super;
    static constexpr std::uint8_t TextModifiers = Ctrl | Alt | Super;
    static constexpr std::size_t NoPress = static_cast<std::size_t>(-1);
    struct Change {
        bool button = false;
        std::int32_t code = 0;
        bool typed = false;              // its latest press typed text
        std::uint8_t modifiersRead = 0;  // those its latest change rests on
    };

    std::uint8_t ModifiersRead() const {
        std::uint8_t read = wheelRead_ ? AllModifiers : textModifiersRead_;
        for (const Change& change : changed_) {
            read |= change.modifiersRead;
        }
        return read;
    }

    std::vector<Change>::iterator Find(bool button, std::int32_t code) {
        return std::find_if(changed_.begin(), changed_.end(),
                            [&](const Change& earlier) { return earlier.button == button && earlier.code == code; });
    }

    // False when the event changes a state an admitted event rests on (the modifiers are checked apart).
    bool ChangesNothingRead(const Event& event) {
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
            const auto change = Find(button, event.code);
            return change == changed_.end() || change->typed;
        }
        case Kind::Motion:
            return !placeRead_;
        case Kind::Text:
            // The text of the latest press is its own; any press before that typed nothing.
            return pressesWithoutText_ <= 1 && !buttonChanged_;
        default:
            return true;
        }
    }

    void Admit(const Event& event) {
        switch (event.kind) {
        case Kind::KeyDown:
        case Kind::KeyUp:
        case Kind::ButtonDown:
        case Kind::ButtonUp: {
            if (event.modifier) {
                return;
            }
            const bool button = event.kind == Kind::ButtonDown || event.kind == Kind::ButtonUp;
            auto change = Find(button, event.code);
            if (change == changed_.end()) {
                change = changed_.insert(changed_.end(), Change{button, event.code});
            }
            const bool press = event.kind == Kind::KeyDown || event.kind == Kind::ButtonDown;
            change->modifiersRead = press ? AllModifiers : 0;
            if (event.kind == Kind::KeyDown) {
                change->typed = false;  // until its text comes
                ++pressesWithoutText_;
                lastPress_ = static_cast<std::size_t>(change - changed_.begin());
                if (event.movesFocus) {
                    heldPasses_ = 2;  // the rest of this pass and the next
                }
            }
            if (button) {
                buttonChanged_ = true;
                placeRead_ = true;
            }
            return;
        }
        case Kind::Wheel:
            placeRead_ = true;
            wheelRead_ = true;
            return;
        case Kind::Motion:
            motionRead_ = true;
            return;
        case Kind::Text:
            textRead_ = true;
            textModifiersRead_ = TextModifiers;
            if (lastPress_ != NoPress) {
                changed_[lastPress_].typed = true;
                changed_[lastPress_].modifiersRead = TextModifiers;
            }
            pressesWithoutText_ = 0;
            lastPress_ = NoPress;
            return;
        default:
            return;
        }
    }

    std::vector<Change> changed_;
    int pressesWithoutText_ = 0;
    std::size_t lastPress_ = NoPress;
    std::uint8_t textModifiersRead_ = 0;
    bool wheelRead_ = false;
    bool placeRead_ = false;      // a button change or a wheel notch
    bool buttonChanged_ = false;  // the caret may have moved
    bool textRead_ = false;
    bool motionRead_ = false;
    int heldPasses_ = 0;
    // As the frame will read them: those of the last key event admitted.
    std::uint8_t modifiers_ = 0;
};
