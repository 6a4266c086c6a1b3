// The display lost under the running program and during its start: the program always ends, as failed and
// saying why, within a bound whatever a library call does, and the next start opens.
#include <ostream>

#include "WindowManagerHarness.h"

void PrintTo(const WindowBounds& bounds, std::ostream* out) {
    *out << bounds.x << "," << bounds.y << " " << bounds.width << "x" << bounds.height
         << (bounds.maximized ? " maximized" : "");
}

namespace {

using namespace program_test;
using namespace std::chrono_literals;

constexpr const char* DisplayLostLine = "The connection to the display was lost; the program ends.";

class DisplayLossTest : public ManagedDisplayTest {
protected:
    // Ended as failed, saying why, with the window's place saved as at a quit.
    static void ExpectEndedByDisplayLoss(ProgramRun& run, const WindowInfo& window) {
        ASSERT_EQ(run.Wait(60s), 1) << "the program did not end: " << run.Stderr();
        EXPECT_NE(run.Stderr().find(DisplayLostLine), std::string::npos) << run.Stderr();
        const auto saved = ReadSavedSettings(run.SettingsPath());
        ASSERT_TRUE(saved) << run.Stderr();
        EXPECT_EQ(saved->currentBounds, (WindowBounds{window.x, window.y, window.width, window.height, false}));
    }

    // The runs before let go of their locks.
    void ExpectTheNextStartOpens() {
        ProgramRun next(home.Path(), "next");
        next.Start();
        EXPECT_TRUE(next.WaitForFirstFrame()) << next.Stderr();
        EXPECT_EQ(next.Quit(), 0) << next.Stderr();
    }
};

// The X server ending under the program (a crash, a dropped forwarded session) while a stream wakes the loop
// and the keyboard hook listens on connections of its own: the program ends as failed, without a crash, and
// saves its settings as at a quit.
TEST_F(DisplayLossTest, TheDisplayGoingAwayEndsTheProgramAsFailedWithItsSettingsSaved) {
    ProgramRun run(home.Path());
    const auto window = StartStreaming(run);
    ASSERT_TRUE(window) << run.Stderr();

    display_->KillServer();
    ExpectEndedByDisplayLoss(run, *window);
}

// A window manager's force-quit (xkill) has the server cut the window's own connection; the keyboard hook's
// connections stay healthy. The program ends as at any display loss, and the next start opens its window.
TEST_F(DisplayLossTest, TheWindowsConnectionKilledAsByXkillEndsTheProgramAndTheNextStartOpens) {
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

// The X server ending while the program starts, at each step from SDL's first connection on: the same end as
// after the first frame, never an exit from inside Xlib or a step's own failure. At "video" SDL's connection
// is not yet under the loss watch: only the handlers put in place before SDL opened it keep Xlib from ending
// the process without a word.
TEST_F(DisplayLossTest, TheDisplayGoingAwayDuringTheStartEndsItAsAfterTheFirstFrame) {
    struct Step {
        const char* name;
        bool settingsLoaded;
    };
    for (const Step step : {Step{"video", false}, Step{"window", false}, Step{"renderer", false}, Step{"views", true},
                            Step{"keyboard", true}, Step{"shown", true}}) {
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
        EXPECT_EQ(printed.find("XIO"), std::string::npos) << printed;
        EXPECT_TRUE(ReadSavedSettings(run.SettingsPath())) << printed;
        // The next step's start shows that this run let go of its locks.
        display_.emplace();
        ASSERT_EQ(display_->Failure(), "");
    }
    ExpectTheNextStartOpens();
}

// A call that never returns once the display is lost (Xlib copying a large property into a buffer a dead
// connection never drains, a libX11 that keeps its lock through the loss handler) cannot hold the process, its
// instance lock or the next start: the program ends within its bound of five seconds (here a limit six times
// that), as failed and saying why.
TEST_F(DisplayLossTest, ACallThatNeverReturnsAfterTheLossStillEndsTheProgram) {
    for (const char* step : {"window", "shown"}) {
        SCOPED_TRACE(step);
        ProgramRun run(home.Path(), step);
        WritePlacedSettings(run);
        run.Start({"--fixture-quotes", "AAPL,MSFT", "--fixture-stream", "20", "--hang-at-start-up", step});
        ASSERT_TRUE(run.WaitUntilStopped(60s)) << run.Stderr();
        display_->KillServer();
        const auto lost = std::chrono::steady_clock::now();
        run.Continue();

        ASSERT_EQ(run.Wait(60s), 1) << "the program did not end: " << run.Stderr();
        const auto elapsed = std::chrono::steady_clock::now() - lost;
        std::printf("%s: ended %lld ms after the loss\n", step,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        EXPECT_LT(elapsed, 30s);
        const std::string printed = run.Stderr();
        EXPECT_NE(printed.find("hanging after the display loss"), std::string::npos) << printed;
        EXPECT_NE(printed.find(DisplayLostLine), std::string::npos) << printed;
        display_.emplace();
        ASSERT_EQ(display_->Failure(), "");
    }
    ExpectTheNextStartOpens();
}

// Mesa's GLX reads xcb replies without a check: with the server gone, creating the window can crash before Xlib
// learns of the loss. Such a crash ends the program as the loss does; a crash with the display still there
// stays a crash.
TEST_F(DisplayLossTest, ACrashOnceTheServerIsGoneEndsAsTheLossDoes) {
    for (const bool serverKilled : {false, true}) {
        SCOPED_TRACE(serverKilled ? "server killed" : "server running");
        ProgramRun run(home.Path(), serverKilled ? "killed" : "running");
        run.Start({"--crash-at-start-up", "video"});
        ASSERT_TRUE(run.WaitUntilStopped(60s)) << run.Stderr();
        if (serverKilled) {
            display_->KillServer();
        }
        run.Continue();

        const auto status = run.Wait(60s);
        const std::string printed = run.Stderr();
        ASSERT_TRUE(status) << "the program did not end: " << printed;
        ASSERT_NE(printed.find("crashing after the display loss"), std::string::npos) << printed;
        if (serverKilled) {
            EXPECT_EQ(*status, 1) << printed;
            // The fault stays visible beside the loss.
            EXPECT_NE(printed.find(std::string(DisplayLostLine) + " (SIGSEGV)"), std::string::npos) << printed;
        } else {
            // The crash's own end: the signal, or a sanitizer's report and status.
            EXPECT_NE(*status, 0) << printed;
            EXPECT_EQ(printed.find(DisplayLostLine), std::string::npos) << printed;
        }
    }
}

}  // namespace
