/*
 * Implements ShellWindow for tests. Public fields seed what the window reports and record each
 * call, so tests can set DPI, work areas and window state, then read back bounds, counts and
 * flags.
 */
#pragma once

#include <optional>
#include <vector>

#include "app/ShellWindow.h"

// A window that only remembers what was done to it.
class FakeShellWindow final : public ShellWindow {
public:
    std::int32_t dpi = 96;
    // By default there is a single 1920 by 1080 work area at the origin.
    std::vector<WorkArea> workAreas = std::vector<WorkArea>(1, WorkArea{0, 0, 1920, 1080});
    WindowBounds normal{100, 100, 1200, 800, false};
    bool maximized = false;
    bool minimized = false;
    // Stays empty until SetAlwaysOnTop is called, which tells "never set" apart from false.
    std::optional<bool> alwaysOnTop;
    std::optional<WindowSizeLimits> limits;
    std::vector<WindowBounds> boundsSet;
    int restores = 0;
    int raises = 0;
    int maximizes = 0;
    bool failSetBounds = false;

    std::int32_t Dpi() const override { return dpi; }
    std::vector<WorkArea> WorkAreas() const override { return workAreas; }
    WindowBounds Placement() const override {
        WindowBounds placement = normal;
        placement.maximized = maximized;
        return placement;
    }
    bool IsMaximized() const override { return maximized; }
    bool IsMinimized() const override { return minimized; }
    // With failSetBounds set, the bounds are refused and not recorded. Otherwise they are logged
    // and become the normal rectangle. The maximized member itself is not changed, so Placement
    // combines the new rectangle with the current flag.
    bool SetBounds(const WindowBounds& bounds) override {
        if (failSetBounds) {
            return false;
        }
        boundsSet.push_back(bounds);
        normal = bounds;
        normal.maximized = false;
        return true;
    }
    // Clears maximized but keeps the normal rectangle.
    void Restore() override {
        ++restores;
        maximized = false;
    }
    void BringToFront() override { ++raises; }
    void Maximize() override {
        ++maximizes;
        maximized = true;
    }
    bool SetAlwaysOnTop(bool onTop) override {
        alwaysOnTop = onTop;
        return true;
    }
    bool SetSizeLimits(const WindowSizeLimits& newLimits) override {
        limits = newLimits;
        return true;
    }
    bool SetTitleBarTheme(ColorTheme) override { return true; }
};
