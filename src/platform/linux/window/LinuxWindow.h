#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "app/ShellWindow.h"

namespace vantora::platform::linux {

// The one main window: an SDL window with an OpenGL 3.3 core context, placed in client-area
// coordinates (the window manager owns the frame).
class LinuxWindow final : public ShellWindow {
public:
    enum class CreateResult { Created, NoDisplay, VideoUnavailable, NotCentered, NotCreated };

    // Initialises SDL video and creates the hidden window (NoDisplay when SDL found no X11 or
    // Wayland display and fell back to an off-screen driver), 1584 x 949 at 96 DPI scaled by
    // Xft.dpi, centred on the primary display's work area and no larger than it. videoInitialized, when
    // given, is called once SDL's video (and its first X connection) is up, before anything else is asked.
    static CreateResult Create(std::unique_ptr<LinuxWindow>& window,
                               const std::function<void()>& videoInitialized = {});

    ~LinuxWindow() override;
    LinuxWindow(const LinuxWindow&) = delete;
    LinuxWindow& operator=(const LinuxWindow&) = delete;

    SDL_Window* Handle() const;
    SDL_GLContext GlContext() const;

    // The OpenGL 3.3 core context, current on the calling thread, with vertical sync where the
    // display offers it. False when no such context can be made.
    bool CreateRenderer();
    void ReleaseRenderer();

    // The window and taskbar icon, from 8-bit RGBA rows.
    bool SetIcon(std::int32_t width, std::int32_t height, std::span<const std::uint8_t> rgba);

    // Whether the window's X connection was found broken (the server ended, or killed this client).
    bool DisplayLost() const;

    void Show(bool maximized);
    // Withdraws the window from the screen (and the window manager) at once.
    void Hide();

    // Follows moves, resizes and state changes of this window; other events are ignored.
    void HandleEvent(const SDL_Event& event);

    // Presents the frame, then waits as long as the frame limiter asks (displays without
    // vertical sync would otherwise run the loop flat out).
    void Present();

    // Blocks until an event is queued, wakeDescriptor (a LinuxLoopWake's, or -1) is signalled or the
    // timeout passes. True when an event is waiting.
    bool WaitForEvents(int timeoutMilliseconds, int wakeDescriptor);

    // The size of the drawable in pixels.
    WindowSize DrawableSize() const;

    std::int32_t Dpi() const override;
    std::vector<WorkArea> WorkAreas() const override;
    WindowBounds Placement() const override;
    FrameExtents Frame() const override;
    bool IsMaximized() const override;
    bool IsMinimized() const override;
    bool SetBounds(const WindowBounds& bounds) override;
    void Restore() override;
    void BringToFront() override;
    void Maximize() override;
    bool SetAlwaysOnTop(bool onTop) override;
    bool SetSizeLimits(const WindowSizeLimits& limits) override;
    bool SetTitleBarTheme(ColorTheme theme) override;

private:
    class Implementation;
    explicit LinuxWindow(std::unique_ptr<Implementation> implementation);
    std::unique_ptr<Implementation> implementation_;
};

// The `_GTK_THEME_VARIANT` value window managers read for a dark or light title bar.
const char* TitleBarThemeVariant(ColorTheme theme);

// Xft.dpi of the X server's resource database, else 96 (also when the display cannot be opened).
std::int32_t ReadXftDpi();

}  // namespace vantora::platform::linux
