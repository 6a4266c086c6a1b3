#include "app/WindowOperations.h"

bool ApplyTitleBarTheme(ShellWindow& window, ColorTheme theme) {
    return window.SetTitleBarTheme(theme);
}

bool CaptureWindowPlacement(const ShellWindow& window, WindowBounds& placement) {
    placement = window.Placement();
    return placement.width > 0 && placement.height > 0;
}

bool ClampToMonitorWorkArea(const ShellWindow& window, WindowBounds& bounds) {
    const std::vector<WorkArea> areas = window.WorkAreas();
    const std::optional<WorkArea> area = NearestWorkArea(areas, bounds.x, bounds.y);
    return area && ClampToWorkArea(bounds, *area);
}

std::optional<WindowSize> ComputeStripWindowSize(const ShellWindow& window, std::int32_t uiScalePercent,
                                                 std::int32_t dpi) {
    return ComputeStripSize(dpi == 0 ? window.Dpi() : dpi, uiScalePercent);
}

bool ApplyWindowPlacement(ShellWindow& window, const WindowPlacementRequest& request, bool restoreFirst) {
    if (request.geometry) {
        WindowBounds bounds = ClampToWindowSystemLimits(*request.geometry);
        if (!ClampToMonitorWorkArea(window, bounds)) {
            return false;
        }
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
