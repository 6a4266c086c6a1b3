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
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vantora::platform::linux {

namespace {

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
constexpr unsigned long AltKeys[] = {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R};
constexpr unsigned long SuperKeys[] = {XK_Super_L, XK_Super_R, XK_Hyper_L, XK_Hyper_R};

struct ModifierKeycodes {
    std::vector<KeyCode> shift;
    std::vector<KeyCode> control;
    std::vector<KeyCode> alt;
    std::vector<KeyCode> super;
};

template <std::size_t N>
std::vector<KeyCode> KeycodesOf(Display* display, const unsigned long (&keysyms)[N]) {
    std::vector<KeyCode> codes;
    for (const unsigned long keysym : keysyms) {
        if (const KeyCode code = XKeysymToKeycode(display, keysym); code != 0) {
            codes.push_back(code);
        }
    }
    return codes;
}

bool AnyDown(const char (&keys)[32], const std::vector<KeyCode>& codes) {
    for (const KeyCode code : codes) {
        if ((keys[code / 8] & (1 << (code % 8))) != 0) {
            return true;
        }
    }
    return false;
}

// A busy X server can refuse a connection for a moment (EAGAIN on its listening socket).
Display* OpenDisplay() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) {
            return display;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

std::atomic<KeyboardHookState::Implementation*> installedState{nullptr};

int SDLCALL EventFilter(void* userData, SDL_Event* event);

}  // namespace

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

std::optional<DecodedHotkey> DecodeHotkey(std::int32_t code) {
    if (code >= HotkeyLoadProfileBase && code < HotkeyLoadProfileBase + 12) {
        return DecodedHotkey{false, code - HotkeyLoadProfileBase};
    }
    if (code >= HotkeyStoreProfileBase && code < HotkeyStoreProfileBase + 12) {
        return DecodedHotkey{true, code - HotkeyStoreProfileBase};
    }
    return std::nullopt;
}

std::optional<std::int32_t> HotkeyTracker::OnPress(unsigned long keysym, const HotkeyModifiers& modifiers) {
    const int index = WatchedKeyIndex(keysym);
    if (index < 0 || keyDown_[static_cast<std::size_t>(index)]) {
        return std::nullopt;  // not ours, or an auto-repeat
    }
    keyDown_[static_cast<std::size_t>(index)] = true;
    return DecideHotkey(keysym, modifiers);
}

void HotkeyTracker::OnRelease(unsigned long keysym) {
    if (const int index = WatchedKeyIndex(keysym); index >= 0) {
        keyDown_[static_cast<std::size_t>(index)] = false;
    }
}

std::uint32_t HotkeyEventType() {
    static const Uint32 type = SDL_RegisterEvents(1);
    return type == static_cast<Uint32>(-1) ? 0 : type;
}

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
        if (!OpenRecording()) {
            CloseRecording();
            installedState.store(nullptr);
            return false;
        }
        // The filter also runs in SDL_PushEvent on the hook thread, so it is in place before that starts.
        SDL_GetEventFilter(&previousFilter_, &previousFilterData_);
        SDL_SetEventFilter(EventFilter, this);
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
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(stopEvent_, &one, sizeof(one));
        thread_.join();
        CloseRecording();
        SDL_SetEventFilter(previousFilter_, previousFilterData_);
        previousFilter_ = nullptr;
        previousFilterData_ = nullptr;
        post_ = nullptr;
        tracker_ = HotkeyTracker{};
        escapeHidden_ = false;
        installed_ = false;
        Implementation* self = this;
        installedState.compare_exchange_strong(self, nullptr);
    }

    // UI thread.
    bool HideEscape(const SDL_Event& event) {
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

    int Filter(SDL_Event* event) {
        if (event != nullptr && HideEscape(*event)) {
            return 0;
        }
        return previousFilter_ != nullptr ? previousFilter_(previousFilterData_, event) : 1;
    }

private:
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
        int major = 0;
        int minor = 0;
        if (!XRecordQueryVersion(control_, &major, &minor)) {
            return false;
        }
        XRecordRange* range = XRecordAllocRange();
        if (range == nullptr) {
            return false;
        }
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        if (context_ == 0) {
            return false;
        }
        modifiers_.shift = KeycodesOf(control_, ShiftKeys);
        modifiers_.control = KeycodesOf(control_, ControlKeys);
        modifiers_.alt = KeycodesOf(control_, AltKeys);
        modifiers_.super = KeycodesOf(control_, SuperKeys);
        XSync(control_, False);
        return XRecordEnableContextAsync(data_, context_, &Implementation::Intercept,
                                         reinterpret_cast<XPointer>(this)) != 0;
    }

    void CloseRecording() {
        if (control_ != nullptr && context_ != 0) {
            XRecordFreeContext(control_, context_);
        }
        context_ = 0;
        if (data_ != nullptr) {
            XCloseDisplay(data_);
            data_ = nullptr;
        }
        if (control_ != nullptr) {
            XCloseDisplay(control_);
            control_ = nullptr;
        }
        if (stopEvent_ >= 0) {
            close(stopEvent_);
            stopEvent_ = -1;
        }
    }

    // The hook thread: every Xlib call on both connections happens here until it is joined.
    void Run() {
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
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
    }

    static void Intercept(XPointer closure, XRecordInterceptData* data) {
        auto* self = reinterpret_cast<Implementation*>(closure);
        if (data->category == XRecordFromServer && data->data != nullptr && data->data_len >= 1) {
            const int type = data->data[0] & 0x7f;
            const auto keycode = static_cast<KeyCode>(data->data[1]);
            self->OnKey(type, keycode);
        }
        XRecordFreeData(data);
    }

    void OnKey(int type, KeyCode keycode) {
        const unsigned long keysym = XkbKeycodeToKeysym(control_, keycode, 0, 0);
        if (type == KeyRelease) {
            tracker_.OnRelease(keysym);
            return;
        }
        if (type != KeyPress || WatchedKeyIndex(keysym) < 0) {
            return;
        }
        // Read at the press itself, so a modifier released earlier can never count as held.
        char keys[32] = {};
        XQueryKeymap(control_, keys);
        const HotkeyModifiers held{AnyDown(keys, modifiers_.shift), AnyDown(keys, modifiers_.control),
                                   AnyDown(keys, modifiers_.alt), AnyDown(keys, modifiers_.super)};
        if (const auto code = tracker_.OnPress(keysym, held)) {
            post_(*code);
        }
    }

    bool installed_ = false;
    HotkeyPoster post_;
    std::thread thread_;
    int stopEvent_ = -1;
    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    ModifierKeycodes modifiers_;
    HotkeyTracker tracker_;      // hook thread only
    bool escapeHidden_ = false;  // UI thread only
    SDL_EventFilter previousFilter_ = nullptr;
    void* previousFilterData_ = nullptr;
};

namespace {

int SDLCALL EventFilter(void* userData, SDL_Event* event) {
    return static_cast<KeyboardHookState::Implementation*>(userData)->Filter(event);
}

}  // namespace

KeyboardHookState::KeyboardHookState() : implementation_(std::make_unique<Implementation>()) {}
KeyboardHookState::~KeyboardHookState() = default;

bool InstallKeyboardHook(KeyboardHookState& state, HotkeyPoster post) {
    return state.State().Install(std::move(post));
}

void UninstallKeyboardHook(KeyboardHookState& state) {
    state.State().Uninstall();
}

bool HideEscapeFromWindow(KeyboardHookState& state, const SDL_Event& event) {
    return state.State().HideEscape(event);
}

}  // namespace vantora::platform::linux
