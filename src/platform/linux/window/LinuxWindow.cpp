#include "platform/linux/window/LinuxWindow.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "app/FrameLimiter.h"
#include "app/WindowPlacement.h"
#include "platform/linux/window/LinuxDisplayLoss.h"

namespace vantora::platform::linux {

namespace {

constexpr const char* WindowTitle = "Vantora Ticker";

bool IsX11Driver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

void RequestCoreContext() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    // The blur pass copies the back buffer, which must be single-sampled.
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
}

// Mesa writes each shader it compiles to a disk cache on a thread of its own, and closing the display waits
// until every write still queued is done: on a busy machine that took seconds after a view first drew
// something new, and a quit spent them after its own work. The window's few shaders compile in milliseconds,
// so the driver the window makes keeps no disk cache. The driver reads the setting only as it is made:
// programs started later (the browser) keep their cache, and a user's own setting stands.
class NoShaderDiskCache {
public:
    NoShaderDiskCache() : set_(std::getenv(Name) == nullptr && setenv(Name, "true", 0) == 0) {}
    ~NoShaderDiskCache() {
        if (set_) {
            unsetenv(Name);
        }
    }
    NoShaderDiskCache(const NoShaderDiskCache&) = delete;
    NoShaderDiskCache& operator=(const NoShaderDiskCache&) = delete;

private:
    static constexpr const char* Name = "MESA_SHADER_CACHE_DISABLE";
    const bool set_;
};

// A window manager puts a new window's frame where the window asked to be, which moves its client
// area by the frame; the saved position is the client area's. Static gravity keeps the client area
// where it asked to be. Once mapped, the window goes back to the default gravity, because SDL itself
// takes the frame off every later move.
void SetWindowGravity(SDL_Window* window, int gravity) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) {
        return;
    }
    long supplied = 0;
    XGetWMNormalHints(info.info.x11.display, info.info.x11.window, hints, &supplied);
    hints->flags |= PWinGravity;
    hints->win_gravity = gravity;
    XSetWMNormalHints(info.info.x11.display, info.info.x11.window, hints);
    XFree(hints);
    XFlush(info.info.x11.display);
}

// The window's X connection under the display-loss watch; nullptr when the window is not on X.
Display* WatchWindowDisplay(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return nullptr;
    }
    WatchForDisplayLoss(info.info.x11.display);
    return info.info.x11.display;
}

// The window manager answers by setting _NET_FRAME_EXTENTS before the window maps, so the first
// placement can keep the frame inside the work area.
void RequestFrameExtents(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    Display* display = info.info.x11.display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = info.info.x11.window;
    event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

}  // namespace

class LinuxWindow::Implementation {
public:
    Implementation(SDL_Window* sdlWindow, std::int32_t windowDpi, const WindowBounds& initial)
        : window(sdlWindow), dpi(windowDpi), tracker(initial) {}

    // After a display loss nothing more is asked of the X server: SDL's closing would also flush its wake
    // connection, which is not under the watch, and Xlib would end the process from there.
    ~Implementation() {
        ReleaseRenderer();
        if (linux::DisplayLost(display)) {
            return;
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The next connection opened may take this one's address.
        ForgetDisplayLoss(display);
    }

    void ReleaseRenderer() {
        if (context != nullptr && !linux::DisplayLost(display)) {
            SDL_GL_MakeCurrent(window, nullptr);
            SDL_GL_DeleteContext(context);
            context = nullptr;
        }
        limiter.reset();
    }

    bool InNormalState() const {
        return (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) == 0;
    }

    SDL_Window* window;
    Display* display = nullptr;  // the window's X connection; nullptr on Wayland
    SDL_GLContext context = nullptr;
    std::int32_t dpi;
    NormalBoundsTracker tracker;
    std::optional<FrameLimiter> limiter;
};

LinuxWindow::CreateResult LinuxWindow::Create(std::unique_ptr<LinuxWindow>& window,
                                              const std::function<void()>& videoInitialized) {
    window.reset();
    // SDL's connections are lost or kept as ours are from their opening.
    WatchDisplayConnections();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return CreateResult::VideoUnavailable;
    }
    if (videoInitialized) {
        videoInitialized();
    }
    // Without DISPLAY SDL settles on its off-screen driver, whose window no one can see.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return CreateResult::NoDisplay;
    }
    const std::int32_t dpi = IsX11Driver() ? ReadXftDpi() : BaseDpi;
    SDL_Rect usable{};
    std::optional<WindowBounds> bounds;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        bounds = ComputeInitialWindowBounds({usable.x, usable.y, usable.w, usable.h}, dpi);
    }
    if (!bounds) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return CreateResult::NotCentered;
    }
    RequestCoreContext();
    SDL_Window* sdlWindow = nullptr;
    {
        // SDL makes the GL driver with an OpenGL window.
        const NoShaderDiskCache noShaderDiskCache;
        sdlWindow = SDL_CreateWindow(WindowTitle, bounds->x, bounds->y, bounds->width, bounds->height,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    }
    if (sdlWindow == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return CreateResult::NotCreated;
    }
    Display* display = WatchWindowDisplay(sdlWindow);
    SetWindowGravity(sdlWindow, StaticGravity);
    RequestFrameExtents(sdlWindow);
    window.reset(new LinuxWindow(std::make_unique<Implementation>(sdlWindow, dpi, *bounds)));
    window->implementation_->display = display;
    return CreateResult::Created;
}

LinuxWindow::LinuxWindow(std::unique_ptr<Implementation> implementation) : implementation_(std::move(implementation)) {}

LinuxWindow::~LinuxWindow() = default;

SDL_Window* LinuxWindow::Handle() const {
    return implementation_->window;
}
SDL_GLContext LinuxWindow::GlContext() const {
    return implementation_->context;
}

bool LinuxWindow::CreateRenderer() {
    Implementation& state = *implementation_;
    if (state.context != nullptr) {
        return false;
    }
    RequestCoreContext();
    state.context = SDL_GL_CreateContext(state.window);
    if (state.context == nullptr) {
        return false;
    }
    if (SDL_GL_MakeCurrent(state.window, state.context) != 0) {
        state.ReleaseRenderer();
        return false;
    }
    // Without vertical sync (refused, or ignored as on Xvfb) the limiter paces the frames.
    SDL_GL_SetSwapInterval(1);
    SDL_DisplayMode mode{};
    const int refresh = SDL_GetWindowDisplayMode(state.window, &mode) == 0 ? mode.refresh_rate : 0;
    state.limiter.emplace(refresh);
    return true;
}

void LinuxWindow::ReleaseRenderer() {
    implementation_->ReleaseRenderer();
}

bool LinuxWindow::SetIcon(std::int32_t width, std::int32_t height, std::span<const std::uint8_t> rgba) {
    // Xlib copies a large property into its output buffer, which a lost connection never drains: the copy
    // would go round for good.
    if (DisplayLost()) {
        return false;
    }
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return false;
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(rgba.data()), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) {
        return false;
    }
    SDL_SetWindowIcon(implementation_->window, surface);
    SDL_FreeSurface(surface);
    return true;
}

void LinuxWindow::Show(bool maximized) {
    SDL_ShowWindow(implementation_->window);
    SetWindowGravity(implementation_->window, NorthWestGravity);
    if (maximized) {
        SDL_MaximizeWindow(implementation_->window);
    }
}

bool LinuxWindow::DisplayLost() const {
    return linux::DisplayLost(implementation_->display);
}

void LinuxWindow::Hide() {
    if (DisplayLost()) {
        return;
    }
    SDL_HideWindow(implementation_->window);
}

void LinuxWindow::HandleEvent(const SDL_Event& event) {
    Implementation& state = *implementation_;
    if (event.type != SDL_WINDOWEVENT || event.window.windowID != SDL_GetWindowID(state.window)) {
        return;
    }
    switch (event.window.event) {
    case SDL_WINDOWEVENT_MOVED:
        // Window managers may report the maximized geometry before the state change.
        if (state.InNormalState()) {
            state.tracker.Moved(event.window.data1, event.window.data2);
        }
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (state.InNormalState()) {
            state.tracker.Resized(event.window.data1, event.window.data2);
        }
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        state.tracker.Minimized();
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        state.tracker.Maximized();
        break;
    case SDL_WINDOWEVENT_RESTORED:
        state.tracker.Restored();
        break;
    default:
        break;
    }
}

void LinuxWindow::Present() {
    Implementation& state = *implementation_;
    SDL_GL_SwapWindow(state.window);
    if (state.limiter) {
        const std::chrono::nanoseconds delay = state.limiter->DelayAfterPresent(FrameLimiter::Clock::now());
        if (delay.count() > 0) {
            std::this_thread::sleep_for(delay);
        }
    }
}

// On X the loop sleeps in poll() on the window's connection and the wake, never in SDL's own wait:
// that one is woken by other threads through a second X connection of SDL's, which Xlib, once the
// display is lost, finds broken on that thread and ends the process from there.
bool LinuxWindow::WaitForEvents(int timeoutMilliseconds, int wakeDescriptor) {
    Display* display = implementation_->display;
    if (display == nullptr) {
        return SDL_WaitEventTimeout(nullptr, timeoutMilliseconds) == 1;
    }
    if (wakeDescriptor >= 0) {
        eventfd_t count = 0;
        eventfd_read(wakeDescriptor, &count);
    }
    // Nothing is read from a lost connection (see the loop); the caller finds it lost.
    if (DisplayLost()) {
        return false;
    }
    // Events Xlib has already read sit in its queue, not on the connection: SDL takes them first.
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        return true;
    }
    if (DisplayLost()) {
        return false;
    }
    pollfd waits[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
    poll(waits, wakeDescriptor >= 0 ? 2 : 1, timeoutMilliseconds);
    if (DisplayLost()) {
        return false;
    }
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

WindowSize LinuxWindow::DrawableSize() const {
    WindowSize size;
    SDL_GL_GetDrawableSize(implementation_->window, &size.width, &size.height);
    return size;
}

std::int32_t LinuxWindow::Dpi() const {
    return implementation_->dpi;
}

std::vector<WorkArea> LinuxWindow::WorkAreas() const {
    std::vector<WorkArea> areas;
    const int displays = SDL_GetNumVideoDisplays();
    for (int display = 0; display < displays; ++display) {
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(display, &usable) == 0) {
            areas.push_back({usable.x, usable.y, usable.w, usable.h});
        }
    }
    return areas;
}

WindowBounds LinuxWindow::Placement() const {
    Implementation& state = *implementation_;
    // Events can lag behind calls made this frame; a normal window's own geometry is current.
    if (state.InNormalState() && !state.tracker.IsMinimized() && !state.tracker.IsMaximized()) {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        SDL_GetWindowPosition(state.window, &x, &y);
        SDL_GetWindowSize(state.window, &width, &height);
        state.tracker.Moved(x, y);
        state.tracker.Resized(width, height);
    }
    return state.tracker.Placement();
}

FrameExtents LinuxWindow::Frame() const {
    FrameExtents frame;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(implementation_->window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return frame;
    }
    Display* display = info.info.x11.display;
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, info.info.x11.window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr && format == 32 && count == 4) {
        // Xlib hands 32-bit items over as longs.
        const auto* sides = reinterpret_cast<const long*>(data);
        const auto side = [&](int index) {
            return static_cast<std::int32_t>(std::clamp<long>(sides[index], 0, MaxWindowExtent));
        };
        frame = {side(0), side(1), side(2), side(3)};
    }
    if (data != nullptr) {
        XFree(data);
    }
    return frame;
}

bool LinuxWindow::IsMaximized() const {
    return (SDL_GetWindowFlags(implementation_->window) & SDL_WINDOW_MAXIMIZED) != 0;
}
bool LinuxWindow::IsMinimized() const {
    return (SDL_GetWindowFlags(implementation_->window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool LinuxWindow::SetBounds(const WindowBounds& bounds) {
    const WindowBounds limited = ClampToWindowSystemLimits(bounds);
    Implementation& state = *implementation_;
    SDL_SetWindowSize(state.window, limited.width, limited.height);
    SDL_SetWindowPosition(state.window, limited.x, limited.y);
    state.tracker.Moved(limited.x, limited.y);
    state.tracker.Resized(limited.width, limited.height);
    return true;
}

void LinuxWindow::Restore() {
    SDL_RestoreWindow(implementation_->window);
}

void LinuxWindow::BringToFront() {
    SDL_RaiseWindow(implementation_->window);
}

void LinuxWindow::Maximize() {
    SDL_MaximizeWindow(implementation_->window);
}

bool LinuxWindow::SetAlwaysOnTop(bool onTop) {
    SDL_SetWindowAlwaysOnTop(implementation_->window, onTop ? SDL_TRUE : SDL_FALSE);
    return true;
}

bool LinuxWindow::SetSizeLimits(const WindowSizeLimits& limits) {
    SDL_Window* window = implementation_->window;
    // SDL refuses a minimum above the current maximum; the new maximum always admits the old minimum.
    SDL_SetWindowMaximumSize(window, limits.maxWidth, limits.maxHeight);
    SDL_SetWindowMinimumSize(window, limits.minWidth, limits.minHeight);
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    SDL_GetWindowMinimumSize(window, &minWidth, &minHeight);
    SDL_GetWindowMaximumSize(window, &maxWidth, &maxHeight);
    return minWidth == limits.minWidth && minHeight == limits.minHeight && maxWidth == limits.maxWidth &&
           maxHeight == limits.maxHeight;
}

bool LinuxWindow::SetTitleBarTheme(ColorTheme theme) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(implementation_->window, &info) != SDL_TRUE) {
        return false;
    }
    if (info.subsystem != SDL_SYSWM_X11) {
        return true;  // only X11 window managers read the hint
    }
    Display* display = info.info.x11.display;
    const Atom variant = XInternAtom(display, "_GTK_THEME_VARIANT", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (variant == None || utf8 == None) {
        return false;
    }
    const std::string_view value = TitleBarThemeVariant(theme);
    XChangeProperty(display, info.info.x11.window, variant, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    XFlush(display);
    return true;
}

const char* TitleBarThemeVariant(ColorTheme theme) {
    return theme == ColorTheme::Dark ? "dark" : "light";
}

std::int32_t ReadXftDpi() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return BaseDpi;
    }
    WatchForDisplayLoss(display);
    const char* resources = XResourceManagerString(display);
    const std::int32_t dpi = resources != nullptr ? DpiFromXResources(resources) : BaseDpi;
    XCloseDisplay(display);
    ForgetDisplayLoss(display);
    return dpi;
}

}  // namespace vantora::platform::linux
