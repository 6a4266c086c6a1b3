/*
 * Tests the pure hotkey rules with no display: which keysym and modifier set gives which posted
 * code, how a code splits back into a load or store slot, and how the tracker and the
 * recorded-stream decoder stop a held key from posting twice. Both stateful types are driven only
 * through OnPress and OnRelease, so each case builds a fresh one and replays its events in order.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/window/LinuxKeyboardHook.h"

using vantora::platform::linux::DecideHotkey;
using vantora::platform::linux::DecodeHotkey;
using vantora::platform::linux::HotkeyModifiers;
using vantora::platform::linux::HotkeyTracker;

namespace {

// The fields run Shift, Control, Alt, Super, as the single-modifier constants below show.
constexpr HotkeyModifiers None{};
constexpr HotkeyModifiers Shift{true, false, false, false};
constexpr HotkeyModifiers Control{false, true, false, false};
constexpr HotkeyModifiers Alt{false, false, true, false};
constexpr HotkeyModifiers Super{false, false, false, true};

TEST(HotkeyDecision, KeysAndModifiersGiveTheirCodes) {
    struct Case {
        const char* name;
        unsigned long keysym;
        HotkeyModifiers modifiers;
        std::optional<std::int32_t> code;
    };
    // The table shows the mapping: bare Escape gives 1, bare F1 to F12 give 100 to 111, Shift with
    // F1 to F12 gives 200 to 211; any other modifier, Shift with another modifier, Shift+Escape,
    // F13 or a letter gives no code.
    const Case cases[] = {
        {"Escape", XK_Escape, None, 1},
        {"Shift+Escape", XK_Escape, Shift, std::nullopt},
        {"Ctrl+Escape", XK_Escape, Control, std::nullopt},
        {"F1", XK_F1, None, 100},
        {"F12", XK_F12, None, 111},
        {"Shift+F3", XK_F3, Shift, 202},
        {"Shift+F12", XK_F12, Shift, 211},
        {"Ctrl+F1", XK_F1, Control, std::nullopt},
        {"Alt+F1", XK_F1, Alt, std::nullopt},
        {"Super+F1", XK_F1, Super, std::nullopt},
        {"Shift+Ctrl+F1", XK_F1, HotkeyModifiers{true, true, false, false}, std::nullopt},
        {"F13", XK_F13, None, std::nullopt},
        {"a letter", XK_a, None, std::nullopt},
    };
    // The case name goes into the failure message so a failing row can be told apart inside the
    // single test.
    for (const auto& c : cases) {
        EXPECT_EQ(DecideHotkey(c.keysym, c.modifiers), c.code) << c.name;
    }
}

// Only 100 to 111 and 200 to 211 decode: 104 is load slot 4 and 211 is store slot 11, while 1, 99,
// 112 and 212 fall outside both ranges.
TEST(HotkeyDecision, DecodeSeparatesLoadsFromStores) {
    EXPECT_FALSE(DecodeHotkey(1));
    EXPECT_FALSE(DecodeHotkey(99));
    EXPECT_FALSE(DecodeHotkey(112));
    EXPECT_FALSE(DecodeHotkey(212));
    const auto load = DecodeHotkey(104);
    ASSERT_TRUE(load);
    EXPECT_FALSE(load->store);
    EXPECT_EQ(load->slot, 4);
    const auto store = DecodeHotkey(211);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->store);
    EXPECT_EQ(store->slot, 11);
}

// The tracker keys its held set by keysym alone: F6 posts while F5 is held, and a refused
// Ctrl+Escape still blocks a bare Escape until Escape is released.
TEST(HotkeyDecision, AHeldKeyPostsOnceUntilReleased) {
    HotkeyTracker tracker;
    EXPECT_EQ(tracker.OnPress(XK_F5, None), 104);
    EXPECT_FALSE(tracker.OnPress(XK_F5, None));    // auto-repeat
    EXPECT_EQ(tracker.OnPress(XK_F6, None), 105);  // another key is its own
    tracker.OnRelease(XK_F5);
    EXPECT_EQ(tracker.OnPress(XK_F5, Shift), 204);
    // A refused combination still counts as held.
    EXPECT_FALSE(tracker.OnPress(XK_Escape, Control));
    EXPECT_FALSE(tracker.OnPress(XK_Escape, None));
    tracker.OnRelease(XK_Escape);
    EXPECT_EQ(tracker.OnPress(XK_Escape, None), 1);
}

// Recorded streams replayed in server order: the decision sees each press with the state the server
// recorded, whatever the keyboard looks like when the hook gets to it.
TEST(HotkeyDecision, RecordedStreamsDecideFromTheirOwnState) {
    using vantora::platform::linux::RecordedKeyDecoder;
    // state carries X's modifier bits from before the event: 1 is ShiftMask, 4 ControlMask, and 8
    // the Mod1 bit these cases treat as Alt.
    struct Event {
        bool press;
        unsigned long keysym;
        unsigned int state;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::int32_t> codes;
    };
    // Shift counts as held when the stream has shown a Shift press, even if the press's own state
    // is 0, or when the state bit is set without one. A seen Shift release with a later press at
    // state 0 gives the bare code.
    const Case cases[] = {
        // Shift was already released when the hook read the press; the stream still has it held.
        {"fast Shift+F7", {{true, XK_Shift_L, 0}, {true, XK_F7, 0}, {false, XK_Shift_L, 1}, {false, XK_F7, 0}}, {206}},
        {"Shift held before the hook started", {{true, XK_F3, 1}}, {202}},
        {"Shift released before the press", {{true, XK_Shift_R, 0}, {false, XK_Shift_R, 1}, {true, XK_F2, 0}}, {101}},
        {"Alt by its mapped bit", {{true, XK_F1, 8}}, {}},
        {"Control held in the stream", {{true, XK_Control_L, 0}, {true, XK_Escape, 4}}, {}},
        {"Shift+F1 then F1",
         {{true, XK_Shift_L, 0}, {true, XK_F1, 1}, {false, XK_F1, 1}, {false, XK_Shift_L, 1}, {true, XK_F1, 0}},
         {200, 100}},
    };
    for (const auto& c : cases) {
        // A new decoder per case, so held keys and Shift from one stream never leak into the next.
        RecordedKeyDecoder decoder;
        std::vector<std::int32_t> codes;
        for (const auto& event : c.events) {
            if (!event.press) {
                decoder.OnRelease(event.keysym);
            } else if (const auto code = decoder.OnPress(event.keysym, event.state)) {
                codes.push_back(*code);
            }
        }
        EXPECT_EQ(codes, c.codes) << c.name;
    }
}

}  // namespace
