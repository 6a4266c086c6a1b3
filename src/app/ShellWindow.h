#pragma once

#include <cstdint>
#include <vector>

#include "app/WindowPlacement.h"
#include "app/WorkspaceRecords.h"

// The one main window as the shell drives it; LinuxWindow is the real one.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;

    // The DPI the window is drawn at.
    virtual std::int32_t Dpi() const = 0;
    // The usable rectangle of every display.
    virtual std::vector<WorkArea> WorkAreas() const = 0;
    // The normal (neither minimized nor maximized) bounds and whether the window is maximized,
    // or was when it was minimized.
    virtual WindowBounds Placement() const = 0;
    virtual bool IsMaximized() const = 0;
    // The window manager's frame around the window, as far as it is known; none by default.
    virtual FrameExtents Frame() const { return {}; }
    virtual bool IsMinimized() const = 0;

    virtual bool SetBounds(const WindowBounds& bounds) = 0;
    virtual void Restore() = 0;
    // Raises the window above the others, as a browser return that the user waits for should.
    virtual void BringToFront() = 0;
    virtual void Maximize() = 0;
    virtual bool SetAlwaysOnTop(bool onTop) = 0;
    virtual bool SetSizeLimits(const WindowSizeLimits& limits) = 0;
    // The dark or light title bar the window manager draws.
    virtual bool SetTitleBarTheme(ColorTheme theme) = 0;
};
