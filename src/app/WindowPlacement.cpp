/*
 * Pure window geometry: DPI scaling and lookup, the initial and strip sizes, choosing and clamping
 * to a display's work area, and tracking the normal bounds across maximize and minimize. Position
 * and size arithmetic runs in 64 bits and is clamped back to int32, so extreme coordinates
 * saturate rather than overflow. NormalBoundsTracker is fed window events and reports the restore
 * bounds with a maximized flag.
 */
#include "app/WindowPlacement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

std::int32_t ClampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // Trailing '\r' is also dropped so a CRLF line still parses.
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Squared distance from a point to a rectangle (0 inside). Doubles hold the int32 extremes with room
// to spare and tell displays thousands of pixels apart even there.
double DistanceSquared(const WorkArea& area, std::int32_t x, std::int32_t y) {
    // Right and bottom are the last pixels inside, so a point on the edge is at distance 0.
    const std::int64_t right = static_cast<std::int64_t>(area.x) + area.width - 1;
    const std::int64_t bottom = static_cast<std::int64_t>(area.y) + area.height - 1;
    const std::int64_t dx = x < area.x ? area.x - static_cast<std::int64_t>(x) : (x > right ? x - right : 0);
    const std::int64_t dy = y < area.y ? area.y - static_cast<std::int64_t>(y) : (y > bottom ? y - bottom : 0);
    return static_cast<double>(dx) * static_cast<double>(dx) + static_cast<double>(dy) * static_cast<double>(dy);
}

std::int64_t ClampAxis(std::int64_t position, std::int64_t size, std::int32_t areaStart, std::int32_t areaSize) {
    // An axis longer than the area is pinned to its start, so the top or left edge stays visible.
    if (areaSize < size) {
        return areaStart;
    }
    return std::clamp<std::int64_t>(position, areaStart, static_cast<std::int64_t>(areaStart) + areaSize - size);
}

}  // namespace

std::int32_t MulDiv(std::int32_t value, std::int32_t numerator, std::int32_t denominator) {
    if (denominator == 0) {
        return 0;
    }
    const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
    const std::int64_t half = std::abs(static_cast<std::int64_t>(denominator)) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    // Rounds half away from zero: MulDiv(5, 3, 2) gives (15 + 1) / 2 = 8 and MulDiv(-5, 3, 2)
    // gives -8; zero denominators and results outside int32 give 0.
    const std::int64_t magnitude = (std::abs(product) + half) / std::abs(static_cast<std::int64_t>(denominator));
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result < std::numeric_limits<std::int32_t>::min() || result > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return static_cast<std::int32_t>(result);
}

std::int32_t DpiFromXResources(std::string_view resources) {
    constexpr std::string_view key = "Xft.dpi:";
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        // Only the first Xft.dpi line counts; a bad value there gives BaseDpi without looking
        // further.
        if (!line.starts_with(key)) {
            continue;
        }
        const std::string_view value = Trim(line.substr(key.size()));
        double dpi = 0;
        const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        // Values outside 24 to 960, and NaN through the negated test, fall back; an accepted 120.5
        // rounds to 121.
        if (error != std::errc{} || rest != value.data() + value.size() || !(dpi >= 24.0 && dpi <= 960.0)) {
            return BaseDpi;
        }
        return static_cast<std::int32_t>(std::lround(dpi));
    }
    return BaseDpi;
}

std::optional<WindowBounds> ComputeInitialWindowBounds(const WorkArea& area, std::int32_t dpi) {
    const std::int32_t clientWidth = MulDiv(InitialClientWidth, dpi, BaseDpi);
    const std::int32_t clientHeight = MulDiv(InitialClientHeight, dpi, BaseDpi);
    const std::int32_t width = std::min(area.width, clientWidth);
    const std::int32_t height = std::min(area.height, clientHeight);
    // MulDiv reports overflow as 0, and a zero-sized work area also ends here, so neither yields a
    // window.
    if (width < 1 || height < 1) {
        return std::nullopt;
    }
    WindowBounds bounds;
    // Centres the size in the work area; an area narrower than the scaled size leaves the window
    // at the area's own x and y.
    bounds.x = ClampToInt32(area.x + static_cast<std::int64_t>(area.width - width) / 2);
    bounds.y = ClampToInt32(area.y + static_cast<std::int64_t>(area.height - height) / 2);
    bounds.width = width;
    bounds.height = height;
    bounds.maximized = false;
    return bounds;
}

std::optional<WindowSize> ComputeStripSize(std::int32_t dpi, std::int32_t uiScalePercent) {
    if (dpi <= 0 || uiScalePercent <= 0) {
        return std::nullopt;
    }
    // At 144 DPI and 125 percent the scale is 1.5 × 1.25 = 1.875 for both strip dimensions.
    const float scale = static_cast<float>(dpi) / 96.0f * static_cast<float>(uiScalePercent) / 100.0f;
    const float width = std::round(scale * static_cast<float>(StripClientWidth));
    const float height = std::round(scale * static_cast<float>(StripClientHeight));
    // The negated test also rejects NaN; sizes beyond MaxWindowExtent are refused rather than
    // clamped.
    if (!(width >= 1.0f && height >= 1.0f) || width > MaxWindowExtent || height > MaxWindowExtent) {
        return std::nullopt;
    }
    return WindowSize{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

WindowBounds StripBoundsFrom(const WindowBounds& current, const WindowSize& strip) {
    WindowBounds bounds = current;
    // Keeps the current position and any wider width, but forces the strip height and drops
    // maximization.
    bounds.width = std::max(current.width, strip.width);
    bounds.height = strip.height;
    bounds.maximized = false;
    return bounds;
}

WindowSizeLimits SizeLimitsForView(ViewMode mode, const WindowSize& strip) {
    if (mode == ViewMode::Strip) {
        return {strip.width, strip.height, MaxWindowExtent, strip.height};
    }
    return {1, 1, MaxWindowExtent, MaxWindowExtent};
}

std::optional<WorkArea> NearestWorkArea(std::span<const WorkArea> areas, std::int32_t x, std::int32_t y) {
    std::optional<WorkArea> nearest;
    double nearestDistance = 0;
    for (const WorkArea& area : areas) {
        // Empty areas are skipped; on equal distances the earlier area wins because the test is
        // strict.
        if (area.width <= 0 || area.height <= 0) {
            continue;
        }
        const double distance = DistanceSquared(area, x, y);
        if (!nearest || distance < nearestDistance) {
            nearest = area;
            nearestDistance = distance;
        }
    }
    return nearest;
}

bool ClampToWorkArea(WindowBounds& bounds, const WorkArea& area, const FrameExtents& frame) {
    if (area.width <= 0 || area.height <= 0) {
        return false;
    }
    // Clamps the outer rectangle, frame included, then adds the frame back: with area x 0 width
    // 1920, no frame, x 1900 and width 800, x becomes 1920 - 800 = 1120.
    const std::int64_t outerWidth = static_cast<std::int64_t>(bounds.width) + frame.left + frame.right;
    const std::int64_t outerHeight = static_cast<std::int64_t>(bounds.height) + frame.top + frame.bottom;
    bounds.x = ClampToInt32(
        ClampAxis(static_cast<std::int64_t>(bounds.x) - frame.left, outerWidth, area.x, area.width) + frame.left);
    bounds.y = ClampToInt32(
        ClampAxis(static_cast<std::int64_t>(bounds.y) - frame.top, outerHeight, area.y, area.height) + frame.top);
    return true;
}

WindowBounds ClampToWindowSystemLimits(const WindowBounds& bounds) {
    WindowBounds clamped = bounds;
    clamped.width = std::clamp(bounds.width, 1, MaxWindowExtent);
    clamped.height = std::clamp(bounds.height, 1, MaxWindowExtent);
    clamped.x = std::clamp(bounds.x, MinWindowCoordinate, MaxWindowCoordinate);
    clamped.y = std::clamp(bounds.y, MinWindowCoordinate, MaxWindowCoordinate);
    return clamped;
}

NormalBoundsTracker::NormalBoundsTracker(const WindowBounds& initial) : normal_(initial) {
    normal_.maximized = false;
}

void NormalBoundsTracker::Moved(std::int32_t x, std::int32_t y) {
    // Moves and resizes while maximized or minimized are ignored, so normal_ keeps the bounds to
    // restore to.
    if (state_ == State::Normal) {
        normal_.x = x;
        normal_.y = y;
    }
}

void NormalBoundsTracker::Resized(std::int32_t width, std::int32_t height) {
    if (state_ == State::Normal && width > 0 && height > 0) {
        normal_.width = width;
        normal_.height = height;
    }
}

void NormalBoundsTracker::Minimized() {
    // A second minimize keeps the flag from the first, so a repeated event cannot forget a
    // maximized state.
    if (state_ != State::Minimized) {
        minimizedFromMaximized_ = state_ == State::Maximized;
        state_ = State::Minimized;
    }
}

void NormalBoundsTracker::Maximized() {
    state_ = State::Maximized;
}

void NormalBoundsTracker::Restored() {
    state_ = State::Normal;
    minimizedFromMaximized_ = false;
}

bool NormalBoundsTracker::IsMinimized() const {
    return state_ == State::Minimized;
}
bool NormalBoundsTracker::IsMaximized() const {
    return state_ == State::Maximized;
}

WindowBounds NormalBoundsTracker::Placement() const {
    WindowBounds placement = normal_;
    // A window minimized from maximized still reports maximized, as ShellWindow::Placement
    // describes.
    placement.maximized = state_ == State::Maximized || (state_ == State::Minimized && minimizedFromMaximized_);
    return placement;
}
