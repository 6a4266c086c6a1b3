// The program's window under a window manager, which frames it and places it when it maps.
#include <ostream>

#include "WindowManagerHarness.h"

void PrintTo(const WindowBounds& bounds, std::ostream* out) {
    *out << bounds.x << "," << bounds.y << " " << bounds.width << "x" << bounds.height
         << (bounds.maximized ? " maximized" : "");
}

namespace {

using namespace program_test;
using namespace std::chrono_literals;

constexpr int StripHeight = 160;

class WindowManagerTest : public ManagedDisplayTest {
protected:
    // Waits until the settings file holds the view mode, as the pass that switched views saves it.
    static std::optional<ApplicationSettings> WaitForSavedView(const ProgramRun& run, ViewMode mode) {
        std::optional<ApplicationSettings> saved;
        WaitUntil(
            [&] {
                saved = ReadSavedSettings(run.SettingsPath());
                return saved && saved->viewMode == mode;
            },
            20s);
        return saved && saved->viewMode == mode ? saved : std::nullopt;
    }
};

TEST_F(WindowManagerTest, TheFullViewComesBackFromTheStripAtItsLastSizeAndIsSavedSo) {
    ProgramRun run(home.Path());
    WritePlacedSettings(run);
    run.Start();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    const auto full = CurrentWindow(run.Pid());
    ASSERT_TRUE(full) << run.Stderr();
    ASSERT_EQ(full->width, FullPlacement.width);
    ASSERT_EQ(full->height, FullPlacement.height);

    // "Strip view", left of the always-on-top button.
    WindowInput(run, *full).ClickAt(full->width - 265, 53);
    ASSERT_TRUE(WaitForWindowGeometry(run.Pid(), full->x, full->y, FullPlacement.width, StripHeight));
    const auto inStrip = WaitForSavedView(run, ViewMode::Strip);
    ASSERT_TRUE(inStrip);
    EXPECT_EQ(inStrip->fullViewBounds, FullPlacement);

    // "Full view", in the strip's band.
    const auto strip = CurrentWindow(run.Pid());
    ASSERT_TRUE(strip);
    WindowInput(run, *strip).ClickAt(strip->width - 210, 27);
    EXPECT_TRUE(WaitForWindowGeometry(run.Pid(), full->x, full->y, FullPlacement.width, FullPlacement.height))
        << "the full view came back " << CurrentWindow(run.Pid()).value_or(WindowInfo{}).height << " high";
    const auto back = WaitForSavedView(run, ViewMode::Full);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fullViewBounds, FullPlacement);
    EXPECT_EQ(back->currentBounds, FullPlacement);

    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    const auto atExit = ReadSavedSettings(run.SettingsPath());
    ASSERT_TRUE(atExit);
    EXPECT_EQ(atExit->fullViewBounds, FullPlacement);
}

TEST_F(WindowManagerTest, StartsAndQuitsLeaveTheWindowWhereItWas) {
    // A saved place with no room for the title bar above it comes down by the frame, once.
    for (const WindowBounds saved : {FullPlacement, WindowBounds{300, 0, 1200, 800, false}}) {
        SCOPED_TRACE(::testing::PrintToString(saved));
        vantora::testing::TemporaryFolder runHome;
        ProgramRun run(runHome.Path());
        WritePlacedSettings(run, saved);
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            run.Start();
            ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
            const auto window = CurrentWindow(run.Pid());
            ASSERT_TRUE(window) << run.Stderr();
            const int frameTop = FrameTopOf(run.Pid());
            ASSERT_GT(frameTop, 0) << "openbox frames the window";
            EXPECT_EQ(window->x, saved.x);
            EXPECT_EQ(window->y, std::max(saved.y, frameTop));
            ASSERT_EQ(run.Quit(), 0) << run.Stderr();
            const auto reread = ReadSavedSettings(run.SettingsPath());
            ASSERT_TRUE(reread);
            EXPECT_EQ(reread->currentBounds, (WindowBounds{saved.x, std::max(saved.y, frameTop), 1200, 800, false}));
        }
    }
}

}  // namespace
