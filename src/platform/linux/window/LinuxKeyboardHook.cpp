/*
 * Watches every client's key presses through the X Record extension and turns Escape and F1 to
 * F12, with their modifiers, into hotkey codes. A hook thread owns two private X connections: one
 * sends requests and looks up keysyms, the other streams the recorded events. Each event goes
 * through RecordedKeyDecoder and HotkeyTracker, and a decided code is handed to a poster, by
 * default as an SDL user event. Install claims the single process-wide slot, opens the recording,
 * sets an SDL event filter and only then starts the thread. The filter hides an unmodified Escape
 * from the window. Uninstall wakes the thread through an eventfd, joins it, and only then restores
 * the previous filter.
 */
#include "platform/linux/window/LinuxKeyboardHook.h"

#include <SDL.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/window/LinuxDisplayLoss.h"

namespace vantora::platform::linux {

namespace {

// Gives a key's slot in the tracker's down flags: 0 for Escape, 1 to 12 for F1 to F12 (F5 gives 1
// + 4 = 5), and -1 for any other key.
int WatchedKeyIndex(unsigned long keysym) {
    if (keysym == XK_Escape) {
        return 0;
    }
    if (keysym >= XK_F1 && keysym <= XK_F12) {
        return 1 + static_cast<int>(keysym - XK_F1);
    }
    return -1;
}

// Keysyms of the modifier keys, grouped as the decision reads them.
constexpr unsigned long ShiftKeys[] = {XK_Shift_L, XK_Shift_R};
constexpr unsigned long ControlKeys[] = {XK_Control_L, XK_Control_R};
// Meta counts as alt and Hyper as super, so either one blocks the function-key hotkeys just as alt
// or super does.
constexpr unsigned long AltKeys[] = {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R};
constexpr unsigned long SuperKeys[] = {XK_Super_L, XK_Super_R, XK_Hyper_L, XK_Hyper_R};

template <std::size_t N>
bool IsOneOf(unsigned long keysym, const unsigned long (&keysyms)[N]) {
    for (const unsigned long candidate : keysyms) {
        if (candidate == keysym) {
            return true;
        }
    }
    return false;
}

// 0 shift, 1 control, 2 alt, 3 super, -1 no modifier key.
int ModifierIndex(unsigned long keysym) {
    if (IsOneOf(keysym, ShiftKeys)) {
        return 0;
    }
    if (IsOneOf(keysym, ControlKeys)) {
        return 1;
    }
    if (IsOneOf(keysym, AltKeys)) {
        return 2;
    }
    if (IsOneOf(keysym, SuperKeys)) {
        return 3;
    }
    return -1;
}

// The state bit of the modifier whose keys include one of `keysyms`, from the server's map.
template <std::size_t N>
unsigned int MaskOf(Display* display, XModifierKeymap* map, const unsigned long (&keysyms)[N], unsigned int fallback) {
    // Without a map the caller's fallback bit is kept.
    if (map == nullptr) {
        return fallback;
    }
    // Scans the eight modifier rows (shift, lock, control, mod1 to mod5) in order and returns the
    // bit of the first row that holds a key whose group 0, level 0 keysym is in the group. For
    // example, Alt_L on row 3 (mod1) gives 1 << 3 = 8.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code != 0 && IsOneOf(XkbKeycodeToKeysym(display, code, 0, 0), keysyms)) {
                return 1u << modifier;
            }
        }
    }
    return fallback;
}

// A busy X server can refuse a connection for a moment (EAGAIN on its listening socket).
Display* OpenDisplay() {
    // Makes five tries 20 ms apart, about 100 ms of sleeps in all, then gives null.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) {
            return display;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// Holds the one Implementation whose filter and recording are in place. Install claims it by
// compare-exchange, so a second state fails instead of stacking a second filter on the first.
std::atomic<KeyboardHookState::Implementation*> installedState{nullptr};

int SDLCALL EventFilter(void* userData, SDL_Event* event);

}  // namespace

// Escape counts only with no modifier at all. F1 to F12 allow shift alone, which turns a load into
// a store: F3 gives HotkeyLoadProfileBase + 2, and Shift+F3 gives HotkeyStoreProfileBase + 2.
// Control, alt or super on any of these keys gives no hotkey.
std::optional<std::int32_t> DecideHotkey(unsigned long keysym, const HotkeyModifiers& modifiers) {
    if (keysym == XK_Escape) {
        if (modifiers.shift || modifiers.control || modifiers.alt || modifiers.super) {
            return std::nullopt;
        }
        return HotkeyEscape;
    }
    if (keysym >= XK_F1 && keysym <= XK_F12) {
        if (modifiers.control || modifiers.alt || modifiers.super) {
            return std::nullopt;
        }
        const auto n = static_cast<std::int32_t>(keysym - XK_F1);
        return (modifiers.shift ? HotkeyStoreProfileBase : HotkeyLoadProfileBase) + n;
    }
    return std::nullopt;
}

// Reverses the function-key part of DecideHotkey: a code among either base's twelve values gives
// its index 0 to 11, with the flag set for the store range. Any other code gives nothing.
std::optional<DecodedHotkey> DecodeHotkey(std::int32_t code) {
    if (code >= HotkeyLoadProfileBase && code < HotkeyLoadProfileBase + 12) {
        return DecodedHotkey{false, code - HotkeyLoadProfileBase};
    }
    if (code >= HotkeyStoreProfileBase && code < HotkeyStoreProfileBase + 12) {
        return DecodedHotkey{true, code - HotkeyStoreProfileBase};
    }
    return std::nullopt;
}

// Only the first press of a held watched key is decided. The down flag set here stays until
// OnRelease clears it, so X's auto-repeat presses of that key return nothing.
std::optional<std::int32_t> HotkeyTracker::OnPress(unsigned long keysym, const HotkeyModifiers& modifiers) {
    const int index = WatchedKeyIndex(keysym);
    if (index < 0 || keyDown_[static_cast<std::size_t>(index)]) {
        return std::nullopt;  // not ours, or an auto-repeat
    }
    keyDown_[static_cast<std::size_t>(index)] = true;
    return DecideHotkey(keysym, modifiers);
}

// If a release is never seen, its key stays blocked until a later release of it arrives.
void HotkeyTracker::OnRelease(unsigned long keysym) {
    if (const int index = WatchedKeyIndex(keysym); index >= 0) {
        keyDown_[static_cast<std::size_t>(index)] = false;
    }
}

// A modifier press only marks the modifier held and never makes a hotkey. For any other key, a
// modifier counts when its key was seen pressed or its bit is in the event's state. A modifier
// held before recording began therefore still counts through the state bits.
std::optional<std::int32_t> RecordedKeyDecoder::OnPress(unsigned long keysym, unsigned int state) {
    if (const int modifier = ModifierIndex(keysym); modifier >= 0) {
        held_[static_cast<std::size_t>(modifier)] = true;
        return std::nullopt;
    }
    const HotkeyModifiers modifiers{held_[0] || (state & masks_.shift) != 0, held_[1] || (state & masks_.control) != 0,
                                    held_[2] || (state & masks_.alt) != 0, held_[3] || (state & masks_.super) != 0};
    return tracker_.OnPress(keysym, modifiers);
}

// Modifier releases clear their held flag; every other release goes to the tracker, so a new press
// of that key can fire again.
void RecordedKeyDecoder::OnRelease(unsigned long keysym) {
    if (const int modifier = ModifierIndex(keysym); modifier >= 0) {
        held_[static_cast<std::size_t>(modifier)] = false;
        return;
    }
    tracker_.OnRelease(keysym);
}

// Registers the type once, on the first call. SDL's failure value -1 becomes 0, which the poster
// and Install read as having no event type.
std::uint32_t HotkeyEventType() {
    static const Uint32 type = SDL_RegisterEvents(1);
    return type == static_cast<Uint32>(-1) ? 0 : type;
}

// The type is taken when the poster is made, so a poster made while registration failed drops
// every code. The poster is called on the hook thread.
HotkeyPoster SdlHotkeyPoster() {
    return [type = HotkeyEventType()](std::int32_t code) {
        if (type == 0) {
            return;
        }
        SDL_Event event{};
        event.type = type;
        event.user.code = code;
        SDL_PushEvent(&event);  // a full queue drops the key, as a failed post would
    };
}

class KeyboardHookState::Implementation {
public:
    ~Implementation() { Uninstall(); }

    // installedState is claimed before anything else, and each later failure sets it back to null.
    // An empty poster falls back to SDL events, and the install fails if their type could not be
    // registered.
    bool Install(HotkeyPoster post) {
        if (installed_) {
            return false;
        }
        Implementation* expected = nullptr;
        if (!installedState.compare_exchange_strong(expected, this)) {
            return false;
        }
        if (!post) {
            if (HotkeyEventType() == 0) {
                installedState.store(nullptr);
                return false;
            }
            post = SdlHotkeyPoster();
        }
        post_ = std::move(post);
        // CloseRecording also undoes a partial open, such as an eventfd that was made while a
        // connection was refused.
        if (!OpenRecording()) {
            CloseRecording();
            installedState.store(nullptr);
            return false;
        }
        // The filter also runs in SDL_PushEvent on the hook thread, so it is in place before that starts.
        SDL_GetEventFilter(&previousFilter_, &previousFilterData_);
        SDL_SetEventFilter(EventFilter, this);
        // Creating the thread can throw; the filter is then put back before the recording is
        // closed.
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (...) {
            SDL_SetEventFilter(previousFilter_, previousFilterData_);
            CloseRecording();
            installedState.store(nullptr);
            return false;
        }
        installed_ = true;
        return true;
    }

    void Uninstall() {
        if (!installed_) {
            return;
        }
        // The write wakes the hook thread's poll. By the time the join returns, the thread has
        // closed both connections and zeroed the context, so CloseRecording is left to close only
        // the eventfd.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(stopEvent_, &one, sizeof(one));
        thread_.join();
        CloseRecording();
        // The filter is restored only after the join, since the thread's SDL_PushEvent runs it.
        SDL_SetEventFilter(previousFilter_, previousFilterData_);
        previousFilter_ = nullptr;
        previousFilterData_ = nullptr;
        post_ = nullptr;
        // Resets the decoder and the Escape flag, so a later install starts with no key or
        // modifier held.
        decoder_ = RecordedKeyDecoder{};
        escapeHidden_ = false;
        installed_ = false;
        Implementation* self = this;
        // Clears the slot only if it still names this state.
        installedState.compare_exchange_strong(self, nullptr);
    }

    // UI thread.
    bool HideEscape(const SDL_Event& event) {
        // An unmodified, non-repeat Escape press sets the flag, using the same rule as
        // DecideHotkey's Escape. Repeats keep the first press's decision. The release returns the
        // flag and clears it, so a release is hidden exactly when its press was.
        if ((event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) || event.key.keysym.sym != SDLK_ESCAPE) {
            return false;
        }
        if (event.type == SDL_KEYDOWN) {
            if (event.key.repeat == 0) {
                const Uint16 modifiers = event.key.keysym.mod;
                escapeHidden_ = (modifiers & (KMOD_SHIFT | KMOD_CTRL | KMOD_ALT | KMOD_GUI)) == 0;
            }
            return escapeHidden_;
        }
        return std::exchange(escapeHidden_, false);
    }

    // Returning 0 drops the event from SDL's queue. Other events go to the previous filter, or are
    // kept (1) when there was none. The hook thread's pushes are user events, so they never touch
    // escapeHidden_.
    int Filter(SDL_Event* event) {
        if (event != nullptr && HideEscape(*event)) {
            return 0;
        }
        return previousFilter_ != nullptr ? previousFilter_(previousFilterData_, event) : 1;
    }

private:
    // control_ carries the version query, the context's creation and the keysym lookups. data_
    // carries only the enabled context, whose replies stream until it is disabled. Each early
    // false leaves its partial state for CloseRecording.
    bool OpenRecording() {
        stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopEvent_ < 0) {
            return false;
        }
        control_ = OpenDisplay();
        data_ = OpenDisplay();
        if (control_ == nullptr || data_ == nullptr) {
            return false;
        }
        WatchForDisplayLoss(control_);
        WatchForDisplayLoss(data_);
        int major = 0;
        int minor = 0;
        if (!XRecordQueryVersion(control_, &major, &minor)) {
            return false;
        }
        XRecordRange* range = XRecordAllocRange();
        if (range == nullptr) {
            return false;
        }
        // Records only key press and key release device events, from all clients.
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        if (context_ == 0) {
            return false;
        }
        XModifierKeymap* map = XGetModifierMapping(control_);
        // Only alt and super are looked up in the server's map, as their modN row depends on the
        // keymap; shift and control keep ModifierMasks' own values.
        ModifierMasks masks;
        masks.alt = MaskOf(control_, map, AltKeys, masks.alt);
        masks.super = MaskOf(control_, map, SuperKeys, masks.super);
        if (map != nullptr) {
            XFreeModifiermap(map);
        }
        decoder_ = RecordedKeyDecoder(masks);
        // The sync makes sure the server has created the context before the other connection
        // enables it. The asynchronous enable returns at once, and its replies are read later by
        // XRecordProcessReplies.
        XSync(control_, False);
        return XRecordEnableContextAsync(data_, context_, &Implementation::Intercept,
                                         reinterpret_cast<XPointer>(this)) != 0;
    }

    // Works on any partial open: each piece is released only if it exists, then set back to its
    // empty value.
    void CloseRecording() {
        if (control_ != nullptr && context_ != 0) {
            XRecordFreeContext(control_, context_);
        }
        context_ = 0;
        CloseConnections();
        if (stopEvent_ >= 0) {
            close(stopEvent_);
            stopEvent_ = -1;
        }
    }

    // The hook thread: every Xlib call on both connections happens here until it is joined.
    void Run() {
        // Each pass first handles replies Xlib has already buffered, since one read may bring in
        // several. It then waits with no timeout for the server's socket or the stop eventfd; an
        // interrupted poll just loops.
        pollfd watched[2] = {{ConnectionNumber(data_), POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        while (true) {
            XRecordProcessReplies(data_);
            const int ready = poll(watched, 2, -1);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if ((watched[1].revents & POLLIN) != 0) {
                break;
            }
            if ((watched[0].revents & (POLLERR | POLLHUP)) != 0) {
                break;  // the X server went away; the keys then work only through the window
            }
        }
        // Each connection is judged on its own: a healthy control connection must disable the context,
        // or the data connection stays in its recording and its closing waits for good.
        if (!DisplayLost(control_)) {
            XRecordDisableContext(control_, context_);
            XRecordFreeContext(control_, context_);
            XSync(control_, False);
        }
        context_ = 0;
        // Closed on the thread that made every call on them, whichever of them was found broken.
        CloseConnections();
    }

    void CloseConnections() {
        // Forgetting each loss record right after its close means a later connection at the same
        // address starts with no recorded loss.
        for (Display** display : {&data_, &control_}) {
            if (*display != nullptr) {
                XCloseDisplay(*display);
                ForgetDisplayLoss(*display);
                *display = nullptr;
            }
        }
    }

    static void Intercept(XPointer closure, XRecordInterceptData* data) {
        auto* self = reinterpret_cast<Implementation*>(closure);
        // Runs inside XRecordProcessReplies on the hook thread, and only data sent by the server
        // is a key event. data_len counts 4-byte units, so the state is read only when all 32
        // bytes are there. Otherwise the state stays 0 and only held modifier keys count. The mask
        // drops the type byte's sent-event bit. Every item, used or not, is freed here.
        if (data->category == XRecordFromServer && data->data != nullptr && data->data_len >= 1) {
            // A recorded device event is the 32-byte wire event: the key state sits at bytes 28-29,
            // swapped when the recorded byte order differs from ours.
            const int type = data->data[0] & 0x7f;
            const auto keycode = static_cast<KeyCode>(data->data[1]);
            unsigned int state = 0;
            if (data->data_len * 4 >= 32) {
                std::uint16_t raw = 0;
                std::memcpy(&raw, data->data + 28, sizeof(raw));
                state = data->client_swapped ? static_cast<std::uint16_t>((raw >> 8) | (raw << 8)) : raw;
            }
            self->OnKey(type, keycode, state);
        }
        XRecordFreeData(data);
    }

    void OnKey(int type, KeyCode keycode, unsigned int state) {
        // The keysym comes from group 0, level 0, so Shift+F1 still reads as F1; shift reaches the
        // decision through the state or the held flag.
        const unsigned long keysym = XkbKeycodeToKeysym(control_, keycode, 0, 0);
        if (type == KeyRelease) {
            decoder_.OnRelease(keysym);
        } else if (type == KeyPress) {
            if (const auto code = decoder_.OnPress(keysym, state)) {
                post_(*code);
            }
        }
    }

    bool installed_ = false;
    HotkeyPoster post_;
    std::thread thread_;
    // Nonblocking eventfd: Uninstall writes it and Run polls it to stop.
    int stopEvent_ = -1;
    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    RecordedKeyDecoder decoder_;  // hook thread only
    bool escapeHidden_ = false;   // UI thread only
    // The filter found at install, which Filter chains to and Uninstall restores.
    SDL_EventFilter previousFilter_ = nullptr;
    void* previousFilterData_ = nullptr;
};

namespace {

// userData is the Implementation given to SDL_SetEventFilter; Uninstall, also run by its
// destructor, puts the previous filter back before it goes.
int SDLCALL EventFilter(void* userData, SDL_Event* event) {
    return static_cast<KeyboardHookState::Implementation*>(userData)->Filter(event);
}

}  // namespace

// Implementation is complete only in this file, which is why the destructor is defaulted here.
KeyboardHookState::KeyboardHookState() : implementation_(std::make_unique<Implementation>()) {}
KeyboardHookState::~KeyboardHookState() = default;

bool InstallKeyboardHook(KeyboardHookState& state, HotkeyPoster post) {
    return state.State().Install(std::move(post));
}

void UninstallKeyboardHook(KeyboardHookState& state) {
    state.State().Uninstall();
}

// Does not check whether the hook is installed: it applies the same Escape rule and flag either
// way.
bool HideEscapeFromWindow(KeyboardHookState& state, const SDL_Event& event) {
    return state.State().HideEscape(event);
}

}  // namespace vantora::platform::linux
