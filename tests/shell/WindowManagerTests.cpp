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

// The full view the settings start with; the strip at the default 125 % scale is 1200 x 160.
constexpr WindowBounds FullPlacement{300, 200, 1200, 800, false};
constexpr int StripHeight = 160;

class WindowManagerTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        display_.emplace();
        ASSERT_EQ(display_->Failure(), "");
    }
    void TearDown() override { display_.reset(); }

    static void WritePlacedSettings(const ProgramRun& run, const WindowBounds& placement = FullPlacement) {
        ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
        settings.placementLoaded = true;
        settings.currentBounds = settings.fullViewBounds = placement;
        WriteSettings(run.SettingsPath(), settings);
    }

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

    // A run with a stream waking its loop, past its first frame; from then on only the program's shutdown
    // writes the settings file. The window as it stands then.
    static std::optional<WindowInfo> StartStreaming(ProgramRun& run) {
        WritePlacedSettings(run);
        run.Start({"--fixture-quotes", "AAPL,MSFT", "--fixture-stream", "20"});
        if (!run.WaitForFirstFrame()) {
            return std::nullopt;
        }
        const auto window = CurrentWindow(run.Pid());
        std::filesystem::remove(run.SettingsPath());
        return window;
    }

    // Ended as failed, saying why, with the window's place saved as at a quit.
    static void ExpectEndedByDisplayLoss(ProgramRun& run, const WindowInfo& window) {
        ASSERT_EQ(run.Wait(60s), 1) << "the program did not end: " << run.Stderr();
        EXPECT_NE(run.Stderr().find("The connection to the display was lost"), std::string::npos) << run.Stderr();
        const auto saved = ReadSavedSettings(run.SettingsPath());
        ASSERT_TRUE(saved) << run.Stderr();
        EXPECT_EQ(saved->currentBounds, (WindowBounds{window.x, window.y, window.width, window.height, false}));
    }

    std::optional<ManagedDisplay> display_;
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

// The X server ending under the program (a crash, a dropped forwarded session) while a stream wakes the loop
// and the keyboard hook listens on connections of its own: the program ends as failed, without a crash, and
// saves its settings as at a quit.
TEST_F(WindowManagerTest, TheDisplayGoingAwayEndsTheProgramAsFailedWithItsSettingsSaved) {
    ProgramRun run(home.Path());
    const auto window = StartStreaming(run);
    ASSERT_TRUE(window) << run.Stderr();

    display_->KillServer();
    ExpectEndedByDisplayLoss(run, *window);
}

// A window manager's force-quit (xkill) has the server cut the window's own connection; the keyboard hook's
// connections stay healthy. The program ends as at any display loss, and the next start opens its window.
TEST_F(WindowManagerTest, TheWindowsConnectionKilledAsByXkillEndsTheProgramAndTheNextStartOpens) {
    ProgramRun run(home.Path());
    const auto window = StartStreaming(run);
    ASSERT_TRUE(window) << run.Stderr();

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto id = FindWindowOf(display, DefaultRootWindow(display), run.Pid());
    ASSERT_TRUE(id);
    XKillClient(display, *id);
    XSync(display, False);
    XCloseDisplay(display);
    ExpectEndedByDisplayLoss(run, *window);
    if (HasFatalFailure()) {
        return;
    }

    run.Start();
    EXPECT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

// The X server ending while the program starts, at each step once its window exists: the same end as after
// the first frame, never an exit from inside Xlib or a step's own failure.
TEST_F(WindowManagerTest, TheDisplayGoingAwayDuringTheStartEndsItAsAfterTheFirstFrame) {
    struct Step {
        const char* name;
        bool settingsLoaded;
    };
    for (const Step step : {Step{"window", false}, Step{"renderer", false}, Step{"views", true}, Step{"keyboard", true},
                            Step{"shown", true}}) {
        SCOPED_TRACE(step.name);
        ProgramRun run(home.Path(), step.name);
        WritePlacedSettings(run);
        run.Start({"--fixture-quotes", "AAPL,MSFT", "--fixture-stream", "20", "--stop-at-start-up", step.name});
        ASSERT_TRUE(run.WaitUntilStopped(60s)) << run.Stderr();
        if (step.settingsLoaded) {
            std::filesystem::remove(run.SettingsPath());
        }
        display_->KillServer();
        run.Continue();

        ASSERT_EQ(run.Wait(60s), 1) << run.Stderr();
        const std::string printed = run.Stderr();
        EXPECT_NE(printed.find("The connection to the display was lost; the program ends."), std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("error box:"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("X Error"), std::string::npos) << printed;
        EXPECT_TRUE(ReadSavedSettings(run.SettingsPath())) << printed;
        // The next step's start shows that this run let go of its locks.
        display_.emplace();
        ASSERT_EQ(display_->Failure(), "");
    }
    ProgramRun next(home.Path(), "next");
    next.Start();
    EXPECT_TRUE(next.WaitForFirstFrame()) << next.Stderr();
    EXPECT_EQ(next.Quit(), 0) << next.Stderr();
}

}  // namespace
