/*
 * Exercises the window-geometry helpers as pure functions over plain structs: the initial centred
 * bounds, the DPI read from X resources, the strip size and its size limits, clamping into a work
 * area and into window-system coordinate limits, and choosing the nearest work area.
 * NormalBoundsTracker is driven through a scripted run of state events to show which events may
 * change the remembered normal bounds. The apply and capture operations run against a
 * FakeShellWindow, whose counters and recorded bounds show what each call did. The frame limiter
 * is fed synthetic time points, so no test sleeps or reads the real clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "app/FakeShellWindow.h"
#include "app/FrameLimiter.h"
#include "app/MessageBox.h"
#include "app/RecordingMessageBox.h"
#include "app/WindowOperations.h"
#include "app/WindowPlacement.h"

namespace {

// Extremes of the 32-bit coordinate type, used to check that the clamping and scaling arithmetic
// neither overflows nor wraps.
constexpr std::int32_t Min32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max32 = std::numeric_limits<std::int32_t>::max();

// Builds a WindowBounds in field order; maximized defaults to false so most cases read as plain
// rectangles.
WindowBounds Bounds(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, bool maximized = false) {
    return {x, y, width, height, maximized};
}

TEST(InitialWindowBounds, CentresTheScaledClientAreaInTheWorkArea) {
    struct Case {
        WorkArea area;
        std::int32_t dpi;
        WindowBounds expected;
    };
    // At 96 dpi the client area is 1584x949, centred with truncating division: (1920-1584)/2 = 168
    // and (1080-949)/2 = 65. At 120 dpi it scales by 1.25 to 1980x1186. At 144 dpi the 2376-wide
    // result no longer fits, so the work area itself is returned. The third case shows the
    // work-area origin is added: 32 + (1048-949)/2 = 81.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, 96, Bounds(168, 65, 1584, 949)},
        // Smaller than the scaled client area: exactly the work area at its top-left corner.
        {{0, 0, 1280, 720}, 96, Bounds(0, 0, 1280, 720)},
        {{0, 32, 1920, 1048}, 96, Bounds(168, 81, 1584, 949)},
        {{1920, 0, 2560, 1440}, 120, Bounds(1920 + (2560 - 1980) / 2, (1440 - 1186) / 2, 1980, 1186)},
        {{0, 0, 1920, 1080}, 144, Bounds(0, 0, 1920, 1080)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area.width << "x" << c.area.height << " at " << c.dpi);
        const std::optional<WindowBounds> bounds = ComputeInitialWindowBounds(c.area, c.dpi);
        ASSERT_TRUE(bounds.has_value());
        EXPECT_EQ(*bounds, c.expected);
    }
}

// A zero or negative work-area extent, or a dpi of zero, yields no bounds rather than a degenerate
// rectangle.
TEST(InitialWindowBounds, FailsForAnEmptyWorkAreaOrNoDpi) {
    EXPECT_FALSE(ComputeInitialWindowBounds({0, 0, 0, 1080}, 96));
    EXPECT_FALSE(ComputeInitialWindowBounds({0, 0, 1920, -5}, 96));
    EXPECT_FALSE(ComputeInitialWindowBounds({0, 0, 1920, 1080}, 0));
}

TEST(XResourcesDpi, ReadsXftDpiElse96) {
    struct Case {
        const char* resources;
        std::int32_t dpi;
    };
    // The Xft.dpi value may sit among other resources, end in CRLF, or carry a fraction that is
    // rounded (96.6 gives 97). Anything unusable, whether missing, non-numeric, zero, negative,
    // too large or followed by other characters, falls back to 96 instead of failing.
    const Case cases[] = {
        {"Xft.dpi:\t144\n", 144},
        {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120},
        {"Xft.dpi: 96.6", 97},
        {"Xft.dpi:\t192\r\n", 192},
        {"", 96},
        {"Xft.antialias:\t1\n", 96},
        {"Xft.dpi:\tlarge\n", 96},
        {"Xft.dpi:\t0\n", 96},
        {"Xft.dpi:\t-144\n", 96},
        {"Xft.dpi:\t100000\n", 96},
        {"Xft.dpi:\t144x\n", 96},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DpiFromXResources(c.resources), c.dpi) << c.resources;
    }
}

TEST(StripSize, ScalesByDpiAndUiScale) {
    struct Case {
        std::int32_t dpi;
        std::int32_t percent;
        std::optional<WindowSize> size;
    };
    // The size is 960x128 at 96 dpi and 100 %, scaled by dpi/96 and percent/100: 144 dpi at 125 %
    // gives 960 * 1.5 * 1.25 = 1800 by 240. Non-positive inputs and products too large to
    // represent give nullopt.
    const Case cases[] = {
        {96, 100, WindowSize{960, 128}},
        {96, 125, WindowSize{1200, 160}},
        {144, 125, WindowSize{1800, 240}},
        {120, 175, WindowSize{2100, 280}},
        {96, 105, WindowSize{1008, 134}},  // 134.4 rounds down
        {0, 125, std::nullopt},
        {96, 0, std::nullopt},
        {96, -100, std::nullopt},
        {Max32, Max32, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComputeStripSize(c.dpi, c.percent), c.size) << c.dpi << " dpi, " << c.percent << " %";
    }
}

// In strip view the height is pinned to the strip height and the width may only grow from the
// strip width; full view leaves every extent free from 1 to MaxWindowExtent.
TEST(StripSize, LimitsOfEachViewMode) {
    const WindowSize strip{1800, 240};
    EXPECT_EQ(SizeLimitsForView(ViewMode::Strip, strip), (WindowSizeLimits{1800, 240, MaxWindowExtent, 240}));
    EXPECT_EQ(SizeLimitsForView(ViewMode::Full, strip), (WindowSizeLimits{1, 1, MaxWindowExtent, MaxWindowExtent}));
}

// The position is kept, the width is the larger of the current and strip widths (1480 stays, 800
// becomes 1200), the height becomes the strip height and the maximized flag is cleared.
TEST(StripSize, StripBoundsKeepPositionWidenAndNeverMaximize) {
    const WindowSize strip{1200, 160};
    EXPECT_EQ(StripBoundsFrom(Bounds(40, 50, 1480, 900, true), strip), Bounds(40, 50, 1480, 160));
    EXPECT_EQ(StripBoundsFrom(Bounds(40, 50, 800, 100), strip), Bounds(40, 50, 1200, 160));
}

TEST(WorkAreaClamp, MovesWithoutResizing) {
    const WorkArea area{0, 0, 1920, 1080};
    // A window manager's frame: 1 pixel on the sides and the bottom, a 20-pixel title bar.
    const FrameExtents frame{1, 1, 20, 1};
    // The frame defaults to all zeros, so the first group of cases clamps the bare window
    // rectangle.
    struct Case {
        WindowBounds in;
        WindowBounds out;
        FrameExtents frame{};
    };
    // Overhang on the far side moves the window back by exactly the excess: x = 1920 - 800 = 1120,
    // y = 1080 - 600 = 480. With the frame, its outer edges must fit too, so the same window lands
    // at 1920 - 1 - 800 = 1119 and 1080 - 1 - 600 = 479, and a window at y = 0 drops to 20 so its
    // title bar shows. The int32 extremes show the arithmetic does not overflow.
    const Case cases[] = {
        {Bounds(100, 100, 800, 600), Bounds(100, 100, 800, 600)},
        {Bounds(-500, -20, 800, 600), Bounds(0, 0, 800, 600)},
        {Bounds(1800, 1000, 800, 600), Bounds(1120, 480, 800, 600)},
        // Wider or taller than the area: placed at its left or top edge, never shrunk.
        {Bounds(300, 200, 2500, 600), Bounds(0, 200, 2500, 600)},
        {Bounds(300, 200, 800, 1200), Bounds(300, 0, 800, 1200)},
        {Bounds(Max32, Max32, 800, 600), Bounds(1120, 480, 800, 600)},
        {Bounds(Min32, Min32, 800, 600), Bounds(0, 0, 800, 600)},
        {Bounds(Max32, Min32, Max32, Max32), Bounds(0, 0, Max32, Max32)},
        {Bounds(Min32, Max32, 1, 1), Bounds(0, 1079, 1, 1)},
        // The frame stays inside too: no title bar above the area.
        {Bounds(100, 100, 800, 600), Bounds(100, 100, 800, 600), frame},
        {Bounds(300, 0, 800, 600), Bounds(300, 20, 800, 600), frame},
        {Bounds(1800, 1000, 800, 600), Bounds(1119, 479, 800, 600), frame},
        {Bounds(300, 200, 800, 1070), Bounds(300, 20, 800, 1070), frame},
        {Bounds(Min32, Max32, Max32, Max32), Bounds(1, 20, Max32, Max32), frame},
    };
    for (const Case& c : cases) {
        WindowBounds bounds = c.in;
        ASSERT_TRUE(ClampToWorkArea(bounds, area, c.frame));
        EXPECT_EQ(bounds, c.out) << c.in.x << "," << c.in.y << " " << c.in.width << "x" << c.in.height;
    }
    // An empty work area cannot hold anything, so the clamp reports failure.
    WindowBounds bounds = Bounds(5, 5, 10, 10);
    EXPECT_FALSE(ClampToWorkArea(bounds, {0, 0, 0, 0}));
}

// The work-area origin is included: Max32 coordinates land at -1920 + 1920 - 640 = -640 and 40 +
// 1040 - 480 = 600, and a window wider than the area sits at the area's left edge, -1920.
TEST(WorkAreaClamp, OffsetWorkAreaWithInt32Extremes) {
    const WorkArea area{-1920, 40, 1920, 1040};
    WindowBounds bounds = Bounds(Max32, Max32, 640, 480);
    ASSERT_TRUE(ClampToWorkArea(bounds, area));
    EXPECT_EQ(bounds, Bounds(-640, 600, 640, 480));
    bounds = Bounds(Min32, Min32, Max32, 480);
    ASSERT_TRUE(ClampToWorkArea(bounds, area));
    EXPECT_EQ(bounds, Bounds(-1920, 40, Max32, 480));
}

TEST(WorkAreaClamp, WindowSystemLimits) {
    struct Case {
        WindowBounds in;
        WindowBounds out;
    };
    // Positions are held to the signed 16-bit range -32768..32767 and extents to
    // 1..MaxWindowExtent; 16385 is over that limit, and a negative or zero extent becomes 1. The
    // maximized flag passes through unchanged.
    const Case cases[] = {
        {Bounds(10, 20, 800, 600, true), Bounds(10, 20, 800, 600, true)},
        {Bounds(Max32, Min32, Max32, Max32), Bounds(32767, -32768, MaxWindowExtent, MaxWindowExtent)},
        {Bounds(Min32, Max32, Min32, 0), Bounds(-32768, 32767, 1, 1)},
        {Bounds(0, 0, -5, 16385), Bounds(0, 0, 1, MaxWindowExtent)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampToWindowSystemLimits(c.in), c.out);
    }
}

TEST(WorkAreaClamp, NearestDisplayToTheTopLeftCorner) {
    // The point is the window's top-left corner; a point outside every area, such as (5000, 100),
    // goes to the area closest to it. The zero-sized third area is never the expected answer, and
    // an empty list gives nullopt.
    const std::vector<WorkArea> areas{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}, {0, 0, 0, 0}};
    EXPECT_EQ(NearestWorkArea(areas, 100, 100), areas[0]);
    EXPECT_EQ(NearestWorkArea(areas, 2000, 1300), areas[1]);
    EXPECT_EQ(NearestWorkArea(areas, 5000, 100), areas[1]);
    EXPECT_EQ(NearestWorkArea(areas, -300, 2000), areas[0]);
    EXPECT_EQ(NearestWorkArea(areas, Max32, Max32), areas[1]);
    EXPECT_EQ(NearestWorkArea(areas, Min32, Min32), areas[0]);
    EXPECT_FALSE(NearestWorkArea({}, 0, 0));
}

TEST(NormalBounds, TrackedAcrossMoveMaximizeMinimizeAndRestore) {
    // The constructor takes the bounds but not the maximized flag, so Placement starts out not
    // maximized.
    NormalBoundsTracker tracker(Bounds(168, 65, 1584, 949, true));
    EXPECT_EQ(tracker.Placement(), Bounds(168, 65, 1584, 949));

    tracker.Moved(200, 90);
    tracker.Resized(1400, 850);
    EXPECT_EQ(tracker.Placement(), Bounds(200, 90, 1400, 850));

    // The maximized geometry never replaces the normal bounds.
    tracker.Maximized();
    tracker.Moved(0, 0);
    tracker.Resized(1920, 1080);
    EXPECT_TRUE(tracker.IsMaximized());
    EXPECT_EQ(tracker.Placement(), Bounds(200, 90, 1400, 850, true));

    // Minimized from maximized: still reports the normal bounds and the maximized flag.
    tracker.Minimized();
    tracker.Moved(-32000, -32000);
    tracker.Resized(160, 28);
    EXPECT_TRUE(tracker.IsMinimized());
    EXPECT_EQ(tracker.Placement(), Bounds(200, 90, 1400, 850, true));

    // Restoring from a minimize that followed a maximize, then maximizing again, still reports the
    // same normal bounds.
    tracker.Restored();
    tracker.Maximized();
    EXPECT_EQ(tracker.Placement(), Bounds(200, 90, 1400, 850, true));

    tracker.Restored();
    EXPECT_EQ(tracker.Placement(), Bounds(200, 90, 1400, 850));

    // Minimized from the normal state: the normal bounds, not maximized.
    tracker.Minimized();
    // A repeated Minimized is harmless, and the move made while minimized is ignored.
    tracker.Minimized();
    tracker.Moved(0, 2000);
    EXPECT_EQ(tracker.Placement(), Bounds(200, 90, 1400, 850));
    tracker.Restored();
    tracker.Moved(300, 120);
    // A zero-width resize is dropped as a whole: the 700 height is not taken either, so 1400x850
    // remains.
    tracker.Resized(0, 700);
    EXPECT_EQ(tracker.Placement(), Bounds(300, 120, 1400, 850));
}

TEST(WindowOperations, CaptureReportsTheNormalBoundsOfAMaximizedWindow) {
    FakeShellWindow window;
    window.maximized = true;
    WindowBounds placement;
    // The fake starts with normal bounds 100,100 1200x800; capture reports those plus the
    // maximized flag, not the maximized geometry.
    ASSERT_TRUE(CaptureWindowPlacement(window, placement));
    EXPECT_EQ(placement, Bounds(100, 100, 1200, 800, true));
    window.normal.width = 0;
    // A zero normal width makes capture fail, yet the zero width is still left in the output.
    EXPECT_FALSE(CaptureWindowPlacement(window, placement));
    EXPECT_EQ(placement.width, 0);
}

TEST(WindowOperations, AppliedGeometryIsClampedIntoTheWorkArea) {
    FakeShellWindow window;
    WindowPlacementRequest request;
    request.geometry = Bounds(Max32, Min32, Max32, 600);
    // The request is first held to window-system limits, which gives width MaxWindowExtent, and
    // then moved into the fake's work area at 0,0, since the window is wider than the area.
    ASSERT_TRUE(ApplyWindowPlacement(window, request, false));
    ASSERT_EQ(window.boundsSet.size(), 1u);
    EXPECT_EQ(window.boundsSet[0], Bounds(0, 0, MaxWindowExtent, 600));
    // Always-on-top is only touched when the request sets it.
    EXPECT_FALSE(window.alwaysOnTop.has_value());

    window.workAreas.clear();
    // With no work areas nothing is set and the call fails.
    EXPECT_FALSE(ApplyWindowPlacement(window, request, false));
    EXPECT_EQ(window.boundsSet.size(), 1u);
}

TEST(WindowOperations, RestoreFirstRestoresMovesThenMaximizes) {
    FakeShellWindow window;
    window.maximized = true;
    WindowPlacementRequest request;
    request.geometry = Bounds(50, 60, 1000, 700, true);
    request.alwaysOnTop = true;
    // With restoreFirst the window is restored before it is moved and maximized again afterwards,
    // once each, so the final bounds are the normal bounds.
    ASSERT_TRUE(ApplyWindowPlacement(window, request, true));
    EXPECT_EQ(window.restores, 1);
    EXPECT_EQ(window.maximizes, 1);
    EXPECT_EQ(window.boundsSet.back(), Bounds(50, 60, 1000, 700, true));
    EXPECT_EQ(window.alwaysOnTop, true);

    // Without restoring first (start-up), the state is left to the first show.
    FakeShellWindow startup;
    startup.maximized = true;
    ASSERT_TRUE(ApplyWindowPlacement(startup, request, false));
    EXPECT_EQ(startup.restores, 0);
    EXPECT_EQ(startup.maximizes, 0);

    FakeShellWindow failing;
    failing.failSetBounds = true;
    // When setting the bounds fails, the call stops before the always-on-top step.
    EXPECT_FALSE(ApplyWindowPlacement(failing, request, true));
    EXPECT_FALSE(failing.alwaysOnTop.has_value());
}

TEST(WindowOperations, StripSizeAppliedAtTheWindowDpiInsideTheWorkArea) {
    FakeShellWindow window;
    window.dpi = 144;
    window.normal = Bounds(1500, 1000, 900, 700);
    // At the window's 144 dpi and 125 % the strip is 1800x240; the 900 width grows to 1800, then
    // the work-area clamp moves the window to 1920 - 1800 = 120 and 1080 - 240 = 840.
    ASSERT_TRUE(ApplyStripWindowSize(window, 125));
    EXPECT_EQ(window.boundsSet.back(), Bounds(120, 840, 1800, 240));

    ASSERT_TRUE(ApplyViewSizeLimits(window, ViewMode::Strip, 125));
    EXPECT_EQ(window.limits, (WindowSizeLimits{1800, 240, MaxWindowExtent, 240}));
    ASSERT_TRUE(ApplyViewSizeLimits(window, ViewMode::Full, 125));
    EXPECT_EQ(window.limits, (WindowSizeLimits{1, 1, MaxWindowExtent, MaxWindowExtent}));

    EXPECT_FALSE(ApplyStripWindowSize(window, 0));
    // A dpi of 0 means the window's own dpi, 144, so 100 % gives 960 * 1.5 = 1440 by 192; an
    // explicit 96 overrides it.
    EXPECT_EQ(ComputeStripWindowSize(window, 100, 0), (WindowSize{1440, 192}));
    EXPECT_EQ(ComputeStripWindowSize(window, 100, 96), (WindowSize{960, 128}));
}

TEST(FrameLimiter, HoldsFramesToTheRefreshRateWithoutDelayingSyncedFrames) {
    using namespace std::chrono_literals;
    // 60 Hz gives an interval just below one refresh period of about 16.667 ms, so the limit stays
    // under the refresh period.
    FrameLimiter limiter(60);
    const auto interval = limiter.MinimumInterval();
    EXPECT_GT(interval, 15ms);
    EXPECT_LT(interval, 16667us);

    const FrameLimiter::Clock::time_point start{};
    // Each delay is measured from the previous present plus the delay given for it. The second
    // present, at 1 ms, waits until interval. The third, at interval + 2 ms, is 2 ms past that
    // point, so it waits interval - 2 ms.
    EXPECT_EQ(limiter.DelayAfterPresent(start), 0ns);
    // Presents that return at once are spaced by the minimum interval.
    EXPECT_EQ(limiter.DelayAfterPresent(start + 1ms), interval - 1ms);
    EXPECT_EQ(limiter.DelayAfterPresent(start + interval + 2ms), interval - 2ms);
    // A present that waited a whole refresh (vertical sync) adds nothing.
    const auto synced = start + 2 * interval + 16667us;
    // This frame came a full 16667 us after its due time, longer than the interval, so no delay is
    // added.
    EXPECT_EQ(limiter.DelayAfterPresent(synced), 0ns);
    EXPECT_EQ(limiter.DelayAfterPresent(synced + 16667us), 0ns);

    // A rate of 0 falls back to the 60 Hz interval; 144 Hz gives under 7 ms, since 1/144 s is
    // about 6.94 ms.
    EXPECT_EQ(FrameLimiter(0).MinimumInterval(), interval);
    EXPECT_LT(FrameLimiter(144).MinimumInterval(), 7ms);
}

TEST(FatalError, ShowsTheTextUnderTheApplicationCaption) {
    RecordingMessageBox box;
    // The caption is the application's fixed name, and the text is passed through unchanged.
    ShowFatalError(box, "The application window could not be created.");
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].caption, "Vantora Ticker");
    EXPECT_EQ(box.shown[0].text, "The application window could not be created.");
}

}  // namespace
