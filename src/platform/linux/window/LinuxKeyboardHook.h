#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

union SDL_Event;

namespace vantora::platform::linux {

// Codes the hook posts to the UI thread (the SDL user event's `code`).
inline constexpr std::int32_t HotkeyEscape = 1;
inline constexpr std::int32_t HotkeyLoadProfileBase = 100;   // + n for F(n+1)
inline constexpr std::int32_t HotkeyStoreProfileBase = 200;  // + n for Shift+F(n+1)

struct HotkeyModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;
};

// The hotkey code a key press stands for (an X keysym), or nothing: Escape without any modifier,
// F1-F12 without Control, Alt or Super (Shift turns a load into a store).
std::optional<std::int32_t> DecideHotkey(unsigned long keysym, const HotkeyModifiers& modifiers);

struct DecodedHotkey {
    bool store = false;
    std::int32_t slot = 0;  // 0-11
};
// 100-111 load slot 0-11, 200-211 store it; anything else is no profile key.
std::optional<DecodedHotkey> DecodeHotkey(std::int32_t code);

// Held keys of the watched set, so a key held down posts once until it is released.
class HotkeyTracker {
public:
    std::optional<std::int32_t> OnPress(unsigned long keysym, const HotkeyModifiers& modifiers);
    void OnRelease(unsigned long keysym);

private:
    std::array<bool, 13> keyDown_{};  // Escape, F1-F12
};

// The X modifier-state bits that stand for each modifier (Alt and Super depend on the server's
// modifier map).
struct ModifierMasks {
    unsigned int shift = 1u;    // ShiftMask
    unsigned int control = 4u;  // ControlMask
    unsigned int alt = 8u;      // Mod1Mask on most servers
    unsigned int super = 64u;   // Mod4Mask on most servers
};

// Decides from the recorded key stream alone: a press's modifiers are its own recorded state
// plus the modifier keys recorded as pressed before it. The live keyboard is never queried, so a
// Shift released before the hook reads an earlier Shift+F-n press still counts.
class RecordedKeyDecoder {
public:
    explicit RecordedKeyDecoder(ModifierMasks masks = {}) : masks_(masks) {}
    std::optional<std::int32_t> OnPress(unsigned long keysym, unsigned int state);
    void OnRelease(unsigned long keysym);

private:
    ModifierMasks masks_;
    HotkeyTracker tracker_;
    std::array<bool, 4> held_{};  // shift, control, alt, super as the stream has them
};

// Receives each hotkey code on the hook's thread; must not block.
using HotkeyPoster = std::function<void(std::int32_t code)>;

// The SDL event type the hotkeys arrive as (registered once); 0 when SDL has none left.
std::uint32_t HotkeyEventType();
// Pushes a HotkeyEventType() event with the code in `user.code` (SDL_PushEvent is thread-safe).
HotkeyPoster SdlHotkeyPoster();

// Observes the whole desktop's key presses through the X RECORD extension on a thread of its
// own; it never grabs a key, so every other application still receives them. Escape is hidden
// only from our own window, by the SDL event filter the install puts in place.
class KeyboardHookState {
public:
    class Implementation;

    KeyboardHookState();
    ~KeyboardHookState();  // uninstalls
    KeyboardHookState(const KeyboardHookState&) = delete;
    KeyboardHookState& operator=(const KeyboardHookState&) = delete;

    Implementation& State() { return *implementation_; }

private:
    std::unique_ptr<Implementation> implementation_;
};

// False when this state already holds a hook, another state is installed, there is no X display
// with the RECORD extension, or the thread cannot start. `post` defaults to SdlHotkeyPoster().
bool InstallKeyboardHook(KeyboardHookState& state, HotkeyPoster post = {});
// Stops and joins the hook thread and restores the previous SDL event filter.
void UninstallKeyboardHook(KeyboardHookState& state);

// The UI thread's part: true when the SDL event is an Escape key event to be hidden from the
// window (Escape pressed without modifiers, its repeats and its release).
bool HideEscapeFromWindow(KeyboardHookState& state, const SDL_Event& event);

}  // namespace vantora::platform::linux
