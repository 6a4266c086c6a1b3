// The forms' reads of the saved keys in the program: at a return to the Schwab form, and against a real
// gnome-keyring whose login keyring is locked, with its real prompter on the display.
#include "RealKeyringProgram.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "SchwabForm.h"
#include "support/GnomeKeyringDaemon.h"
#include "support/X11WindowTitles.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace program_test;
using namespace std::chrono_literals;

using KeyringReadEndToEndTest = ProgramTest;

constexpr const char* ChildMarker = "VANTORA_REAL_KEYRING_UNLOCK_CHILD";
constexpr const char* RanOutText =
    "Saved Schwab credentials are invalid or inaccessible. The Secret Service lookup did "
    "not finish in time (is the keyring locked?)";

// Every return to the Schwab form reads the saved configuration again. Seen: at every return the form first
// showed "Saved configuration is ready" (green; at the first visit "Enter your Schwab application
// credentials") for 0.08-1.47 s, whatever the keyring held by then, and only then the read and its result. The read
// shows first, and nothing the read has not told.
TEST_F(KeyringReadEndToEndTest, EveryReturnToTheSchwabFormShowsItsReadFirst) {
    constexpr const char* Reading = "text shown: Reading the saved Schwab configuration";
    constexpr const char* Told = "text shown: Saved Schwab authorization is ready";
    const std::vector<std::string> untold{"text shown: Saved configuration is ready",
                                          "text shown: Enter your Schwab application credentials"};
    ProgramRun run(home.Path());
    run.UsePrivateKeyring();
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--store-schwab-configuration", "APPKEY1234567890APPKEY1234567890", "SECRET1234567890", "REFRESH"});
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title, 60s);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    const SchwabForm view(run, *window);
    view.Open();
    int readFirst = 0;
    constexpr int Returns = 5;
    for (int visit = 0; visit < Returns; ++visit) {
        SCOPED_TRACE(visit);
        const std::size_t mark = run.OutputMark();
        view.ChooseSchwab();
        ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find(Told, mark) != std::string::npos; }, 60s)) << run.Stderr();
        const std::string output = run.Stderr();
        const bool first = output.find(Reading, mark) < output.find(Told, mark) &&
                           std::none_of(untold.begin(), untold.end(), [&](const std::string& text) {
                               return output.find(text, mark) != std::string::npos;
                           });
        EXPECT_TRUE(first) << output.substr(mark);
        readFirst += first ? 1 : 0;
        view.ChooseAlpaca();
        ASSERT_FALSE(HasFatalFailure());
    }
    std::printf("returns to the Schwab form that showed the read first: %d of %d\n", readFirst, Returns);
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

// The read gives up after a short prompt bound (two minutes in the program as shipped); the prompt stays, and
// the user types the password into it. Seen: the form said the keyring was locked until a restart. The
// program hears the keyring being opened, reads the saved configuration again and connects on it, and the
// user's daemon lives on. So does a start whose own prompt waits behind one an earlier start left at its quit:
// gnome-keyring tells nobody else when that one is answered. It runs in a child on a private bus that the
// test's own daemon serves.
TEST_F(KeyringReadEndToEndTest, APromptAnsweredAfterTheStartsReadRanOutConnectsOnTheSavedKeys) {
    if (getenv(ChildMarker) == nullptr) {
        if (getenv("VANTORA_TEST_KEYRING") == nullptr || !std::filesystem::exists(RealKeyringPrompter)) {
            GTEST_SKIP() << "needs gnome-keyring and its prompter (scripts/test-env.sh)";
        }
        EXPECT_EQ(RunWithRealKeyringPrompter(
                      "KeyringReadEndToEndTest.APromptAnsweredAfterTheStartsReadRanOutConnectsOnTheSavedKeys",
                      ChildMarker, home.Path() / "bus"),
                  0);
        return;
    }
    using vantora::test::GnomeKeyringDaemon;
    GnomeKeyringDaemon daemon(home.Path() / "keyring");
    ProgramRun run(home.Path());
    ASSERT_NO_FATAL_FAILURE(SaveSchwabConfigurationInRealKeyring(daemon, run));
    const std::vector<std::string> options{"--keyring-prompt-timeout", "3000", "--watchlist", "AAPL"};
    struct Case {
        const char* name;
        bool leftByAQuit;  // the start that showed the prompt quit meanwhile (which ends as any quit)
    };
    for (const Case& c : {Case{"the prompt of this start", false}, Case{"a prompt an earlier start left", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(daemon.Stop());
        ASSERT_TRUE(daemon.Start(GnomeKeyringDaemon::Login::Locked));
        const pid_t before = vantora::test::SecretServicePid();
        ASSERT_EQ(before, daemon.Pid());
        run.Start(options);
        // Each look at the prompter opens a connection to the display: not while the program opens its own.
        ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
        ASSERT_TRUE(WaitUntil([] { return vantora::test::WindowTitledShown("Unlock Login Keyring"); }, 60s, 200ms))
            << run.Stderr();
        ASSERT_TRUE(WaitUntil([&] { return run.TextShown(RanOutText); }, 60s)) << run.Stderr();
        if (c.leftByAQuit) {
            const auto quit = std::chrono::steady_clock::now();
            kill(run.Pid(), SIGTERM);
            EXPECT_EQ(run.Wait(30s), 0) << run.Stderr();
            std::printf("a quit while waiting for the keyring to be opened: ended %lld ms after SIGTERM\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - quit)
                                                   .count()));
            run.Start(options);
            ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
            ASSERT_TRUE(WaitUntil([&] { return run.TextShown(RanOutText); }, 60s)) << run.Stderr();
        }
        const std::size_t mark = run.OutputMark();

        ASSERT_TRUE(vantora::test::AnswerUnlockPrompt(GnomeKeyringDaemon::LoginPassword));
        const auto answered = std::chrono::steady_clock::now();
        const bool connecting = WaitUntil([&] { return run.PrintedSince(mark, "text shown: Connecting"); }, 60s);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - answered);
        EXPECT_TRUE(connecting) << run.Stderr();
        EXPECT_FALSE(run.TextShown(RanOutText));
        std::printf("%s, answered after the start's read ran out: %s %lld ms after the answer\n", c.name,
                    connecting ? "connecting" : "still not connecting", static_cast<long long>(waited.count()));

        EXPECT_EQ(run.Quit(), 0) << run.Stderr();
        EXPECT_TRUE(daemon.Running());
        EXPECT_EQ(vantora::test::SecretServicePid(), before);
        std::printf("keyring daemon %d before, %d after\n", static_cast<int>(before),
                    static_cast<int>(daemon.Running() ? vantora::test::SecretServicePid() : -1));
    }
}

}  // namespace
