#include "ProgramHarness.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.

#include <signal.h>

#include <string>

namespace {

using namespace program_test;
using namespace std::chrono_literals;

std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

using SpeechStallTest = ProgramTest;

// Ctrl+Z in the terminal, then fg: every thread stands still, and when they run again the playback
// of the utterance under way is long overdue. That used to end the program with the speech-engine
// box; now the late utterance is cut off and logged, and the next pass is spoken.
TEST_F(SpeechStallTest, AProgramStoppedForSixSecondsMidUtteranceSpeaksOnOnceItContinues) {
    ProgramRun run(home.Path());
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.loggingEnabled = true;
    settings.interval = 1;
    for (int field = 0; field < 3; ++field) {
        settings.spokenFields[field].speak = true;  // Last, Bid, Ask: a few seconds of speech
    }
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--fixture-quotes", "AAPL"});
    // Waits until the program printed `what` `count` times; gives up early once it has ended
    // ("frames presented" is its last line).
    const auto printed = [&run](const std::string& what, std::size_t count) {
        std::string log;
        WaitUntil(
            [&] {
                log = run.Stderr();
                return CountOf(log, what) >= count || log.find("frames presented") != std::string::npos;
            },
            60s);
        return CountOf(log, what) >= count;
    };

    // A stop that comes a moment before the playback wait begins only delays the utterance, so the
    // next one is tried then.
    for (std::size_t utterance = 1; utterance <= 3 && CountOf(run.Stderr(), "ended: timed out") == 0; ++utterance) {
        ASSERT_TRUE(printed("audio finishing: 22050 Hz", utterance)) << run.Stderr();
        ASSERT_EQ(kill(run.Pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(6s);  // the stall itself, not a wait for an event
        ASSERT_EQ(kill(run.Pid(), SIGCONT), 0);
        ASSERT_TRUE(printed("; ended: ", utterance)) << run.Stderr();
    }
    ASSERT_EQ(CountOf(run.Stderr(), "ended: timed out"), 1u) << run.Stderr();
    EXPECT_TRUE(WaitUntil(
        [&] { return ProgramLog(home.Path()).find("stage=\"playback_stalled\" symbol=\"AAPL\"") != std::string::npos; },
        10s))
        << ProgramLog(home.Path());
    // The next pass is spoken to its end.
    const std::size_t played = CountOf(run.Stderr(), "ended: played");
    EXPECT_TRUE(printed("ended: played", played + 1)) << run.Stderr();
    EXPECT_FALSE(run.Wait(0ms)) << run.Stderr();
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
    EXPECT_EQ(run.Stderr().find("error box"), std::string::npos) << run.Stderr();
}

}  // namespace
