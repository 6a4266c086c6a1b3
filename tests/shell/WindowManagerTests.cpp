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

// A drag whose last move or resize the program reads in the same pass as the quit, with no frame drawn
// between them (a slow frame holds the loop while both come), is saved, and the next start opens there:
// in the full view, and in the strip, whose own place is kept apart from the full view's.
TEST_F(WindowManagerTest, AMoveReadWithTheQuitIsWhereTheNextStartOpens) {
    struct Case {
        const char* name;
        ViewMode mode;
        WindowBounds start;
        WindowBounds drag;  // asked of the window manager, which puts its frame, not the window, at the place
        bool closeButton;   // else SIGTERM
    };
    const Case cases[] = {
        {"full view, closed", ViewMode::Full, FullPlacement, {420, 330, 1000, 700, false}, true},
        {"full view, terminated", ViewMode::Full, FullPlacement, {160, 90, 1300, 850, false}, false},
        {"strip, terminated",
         ViewMode::Strip,
         {300, 200, 1200, StripHeight, false},
         {500, 640, 1400, StripHeight, false},
         false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        vantora::testing::TemporaryFolder runHome;
        ProgramRun run(runHome.Path());
        ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
        settings.placementLoaded = true;
        settings.viewMode = each.mode;
        settings.currentBounds = each.start;
        settings.fullViewBounds = FullPlacement;
        WriteSettings(run.SettingsPath(), settings);
        run.Start({"--idle-heartbeat", "1", "--slow-frames", "5000"});
        ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
        const auto before = CurrentWindow(run.Pid());
        ASSERT_TRUE(before) << run.Stderr();

        // A frame just presented: the loop reads nothing for the next five seconds.
        const auto seen = run.FramesPresented();
        ASSERT_TRUE(WaitUntil([&] { return run.FramesPresented() > seen; }, 60s)) << run.Stderr();
        const auto held = run.FramesPresented();
        ASSERT_TRUE(MoveWindowOf(run.Pid(), each.drag.x, each.drag.y, each.drag.width, each.drag.height));
        std::optional<WindowInfo> moved;
        ASSERT_TRUE(WaitUntil(
            [&] {
                moved = CurrentWindow(run.Pid());
                return moved && moved->width == each.drag.width && moved->height == each.drag.height &&
                       (moved->x != before->x || moved->y != before->y);
            },
            20s));
        if (each.closeButton) {
            ASSERT_TRUE(CloseWindowOf(run.Pid()));
            ASSERT_EQ(run.Wait(60s), 0) << run.Stderr();
        } else {
            ASSERT_EQ(run.Quit(), 0) << run.Stderr();
        }
        const std::string log = run.Stderr();
        const auto count = log.find("frames presented: ");
        ASSERT_NE(count, std::string::npos) << log;
        const auto drawnAfterTheMove = std::stoull(log.substr(count + 18)) - held;
        SCOPED_TRACE("frames drawn between the move and the quit: " + std::to_string(drawnAfterTheMove));

        const WindowBounds expected{moved->x, moved->y, moved->width, moved->height, false};
        const auto saved = ReadSavedSettings(run.SettingsPath());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->viewMode, each.mode);
        EXPECT_EQ(saved->currentBounds, expected);
        EXPECT_EQ(saved->fullViewBounds, each.mode == ViewMode::Strip ? FullPlacement : expected);

        run.Start();
        ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
        const bool opened = WaitForWindowGeometry(run.Pid(), expected.x, expected.y, expected.width, expected.height);
        const WindowInfo at = CurrentWindow(run.Pid()).value_or(WindowInfo{});
        EXPECT_TRUE(opened) << "the next start opened at " << at.x << "," << at.y << " " << at.width << "x"
                            << at.height;
        ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    }
}

}  // namespace
