#pragma once

#include <cstdint>
#include <optional>

#include "app/ShellWindow.h"
#include "app/WindowPlacement.h"
#include "app/WorkspaceRecords.h"

// What a frame (or start-up) asks of the window: a geometry and an always-on-top value.
struct WindowPlacementRequest {
    std::optional<WindowBounds> geometry;
    std::optional<bool> alwaysOnTop;
};

bool ApplyTitleBarTheme(ShellWindow& window, ColorTheme theme);

// The window's normal bounds and maximized flag; a minimized window reports where it will be
// restored to. False when the size is not positive (the values are still written).
bool CaptureWindowPlacement(const ShellWindow& window, WindowBounds& placement);

// Moves the window with its frame into the work area of the display nearest to the frame's top-left
// corner, without resizing it. False when there is no display.
bool ClampToMonitorWorkArea(const ShellWindow& window, WindowBounds& bounds);

// The strip view's window size at `dpi` (0: the window's own DPI).
std::optional<WindowSize> ComputeStripWindowSize(const ShellWindow& window, std::int32_t uiScalePercent,
                                                 std::int32_t dpi);

// Applies a requested geometry, then a requested always-on-top value. The geometry is first
// clamped to the work area and to the window system's limits, so a saved or profile placement
// never puts the window off-screen. With `restoreFirst` a maximized window is restored before
// moving and maximized afterwards when the geometry asks for it.
bool ApplyWindowPlacement(ShellWindow& window, const WindowPlacementRequest& request, bool restoreFirst);

// Gives the window the strip height and at least the strip width at its DPI, inside the work area.
bool ApplyStripWindowSize(ShellWindow& window, std::int32_t uiScalePercent);

// The resize limits of the view mode (the strip view cannot change its height or shrink below
// the strip width).
bool ApplyViewSizeLimits(ShellWindow& window, ViewMode mode, std::int32_t uiScalePercent);
