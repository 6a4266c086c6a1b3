#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/WorkspaceRecords.h"

// Window geometry rules of the shell, free of any window system. On Linux the window manager
// owns the frame, so every size and position here is the client area's.

// A display's usable rectangle (the desktop minus panels).
struct WorkArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const WorkArea&) const = default;
};

struct WindowSize {
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const WindowSize&) const = default;
};

// The window manager's frame around the client area, in pixels on each side.
struct FrameExtents {
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
};

// What the window manager lets the user resize the window to.
struct WindowSizeLimits {
    std::int32_t minWidth = 0;
    std::int32_t minHeight = 0;
    std::int32_t maxWidth = 0;
    std::int32_t maxHeight = 0;

    bool operator==(const WindowSizeLimits&) const = default;
};

inline constexpr std::int32_t BaseDpi = 96;
inline constexpr std::int32_t InitialClientWidth = 1584;
inline constexpr std::int32_t InitialClientHeight = 949;
inline constexpr std::int32_t StripClientWidth = 960;
inline constexpr std::int32_t StripClientHeight = 128;

// X11 carries positions as 16-bit signed and sizes as 16-bit unsigned values and ends a client
// that sends more; sizes stay within what a GL drawable can be.
inline constexpr std::int32_t MinWindowCoordinate = -32768;
inline constexpr std::int32_t MaxWindowCoordinate = 32767;
inline constexpr std::int32_t MaxWindowExtent = 16384;

// value * numerator / denominator rounded half away from zero, in 64 bits; 0 for a zero denominator
// or a result outside int32.
std::int32_t MulDiv(std::int32_t value, std::int32_t numerator, std::int32_t denominator);

// The DPI of the `Xft.dpi` entry of an X resource database text; 96 when it is missing or unusable.
std::int32_t DpiFromXResources(std::string_view resources);

// The first window: 1584 x 949 at 96 DPI scaled to `dpi`, shrunk to the work area and centred in
// it. Nothing for an empty work area or a DPI that gives no size.
std::optional<WindowBounds> ComputeInitialWindowBounds(const WorkArea& area, std::int32_t dpi);

// The strip view's size: 960 x 128 at 96 DPI scaled by dpi / 96 and the UI scale percent.
// Nothing for a DPI of 0 or a percent <= 0.
std::optional<WindowSize> ComputeStripSize(std::int32_t dpi, std::int32_t uiScalePercent);

// The strip view keeps the window's position, is at least as wide as the strip and exactly as tall.
WindowBounds StripBoundsFrom(const WindowBounds& current, const WindowSize& strip);

// Full view: anything from 1 x 1 to the largest window. Strip view: at least the strip size and
// never taller than the strip.
WindowSizeLimits SizeLimitsForView(ViewMode mode, const WindowSize& strip);

// The work area holding (x, y), else the one nearest to it; nothing when there is none.
std::optional<WorkArea> NearestWorkArea(std::span<const WorkArea> areas, std::int32_t x, std::int32_t y);

// Moves the client rectangle so that it and its frame lie in the work area, without resizing it; a
// window larger than the area has its frame at the area's left (top) edge. False for an empty work
// area.
bool ClampToWorkArea(WindowBounds& bounds, const WorkArea& area, const FrameExtents& frame = {});

// Keeps a rectangle within what X11 accepts: sizes 1..16384, positions within 16 bits.
WindowBounds ClampToWindowSystemLimits(const WindowBounds& bounds);

// Follows a window's state and keeps its normal (neither minimized nor maximized) bounds, the
// ones to save and to restore to.
class NormalBoundsTracker {
public:
    explicit NormalBoundsTracker(const WindowBounds& initial);

    void Moved(std::int32_t x, std::int32_t y);
    void Resized(std::int32_t width, std::int32_t height);
    void Minimized();
    void Maximized();
    void Restored();

    bool IsMinimized() const;
    bool IsMaximized() const;

    // The normal bounds, maximized when the window is maximized or minimized from maximized.
    WindowBounds Placement() const;

private:
    enum class State { Normal, Maximized, Minimized };
    WindowBounds normal_;
    State state_ = State::Normal;
    bool minimizedFromMaximized_ = false;
};
