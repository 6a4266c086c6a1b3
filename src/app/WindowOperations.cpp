/*
 * Carries out window requests through the ShellWindow interface with the geometry helpers: sizes
 * are clamped to window-system limits, then positions to the nearest display's work area, before
 * SetBounds. Strip sizing and view size limits both come from ComputeStripWindowSize at the
 * window's own DPI.
 */
#include "app/WindowOperations.h"

#include <algorithm>
#include <limits>

bool ApplyTitleBarTheme(ShellWindow& window, ColorTheme theme) {
    return window.SetTitleBarTheme(theme);
}

bool CaptureWindowPlacement(const ShellWindow& window, WindowBounds& placement) {
    placement = window.Placement();
    return placement.width > 0 && placement.height > 0;
}

bool ClampToMonitorWorkArea(const ShellWindow& window, WindowBounds& bounds) {
    const std::vector<WorkArea> areas = window.WorkAreas();
    const FrameExtents frame = window.Frame();
    // The framed window's top-left is position minus frame side, computed in 64 bits and clamped
    // back to int32 so a coordinate near the limit cannot overflow.
    const auto outerCorner = [](std::int32_t position, std::int32_t frameSide) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(position) - frameSide,
                                                                  std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    };
    const std::optional<WorkArea> area =
        NearestWorkArea(areas, outerCorner(bounds.x, frame.left), outerCorner(bounds.y, frame.top));
    return area && ClampToWorkArea(bounds, *area, frame);
}

std::optional<WindowSize> ComputeStripWindowSize(const ShellWindow& window, std::int32_t uiScalePercent,
                                                 std::int32_t dpi) {
    return ComputeStripSize(dpi == 0 ? window.Dpi() : dpi, uiScalePercent);
}

bool ApplyWindowPlacement(ShellWindow& window, const WindowPlacementRequest& request, bool restoreFirst) {
    if (request.geometry) {
        WindowBounds bounds = ClampToWindowSystemLimits(*request.geometry);
        // A geometry that finds no display fails the whole request, and always-on-top is then not
        // applied either.
        if (!ClampToMonitorWorkArea(window, bounds)) {
            return false;
        }
        // Restoring before SetBounds means the bounds go to an unmaximized window; without
        // restoreFirst the geometry's maximized flag is not acted on.
        if (restoreFirst && window.IsMaximized()) {
            window.Restore();
        }
        if (!window.SetBounds(bounds)) {
            return false;
        }
        if (restoreFirst && bounds.maximized) {
            window.Maximize();
        }
    }
    if (request.alwaysOnTop) {
        return window.SetAlwaysOnTop(*request.alwaysOnTop);
    }
    // True when nothing was requested.
    return true;
}

bool ApplyStripWindowSize(ShellWindow& window, std::int32_t uiScalePercent) {
    WindowBounds current;
    if (!CaptureWindowPlacement(window, current)) {
        return false;
    }
    const std::optional<WindowSize> strip = ComputeStripWindowSize(window, uiScalePercent, 0);
    if (!strip) {
        return false;
    }
    // Keeps the current position and widens only if needed, then clamps like any other geometry.
    WindowBounds bounds = ClampToWindowSystemLimits(StripBoundsFrom(current, *strip));
    return ClampToMonitorWorkArea(window, bounds) && window.SetBounds(bounds);
}

bool ApplyViewSizeLimits(ShellWindow& window, ViewMode mode, std::int32_t uiScalePercent) {
    const std::optional<WindowSize> strip = ComputeStripWindowSize(window, uiScalePercent, 0);
    if (!strip) {
        return false;
    }
    return window.SetSizeLimits(SizeLimitsForView(mode, *strip));
}
