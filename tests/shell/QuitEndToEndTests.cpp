#include "FirstRunControls.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "RealKeyringProgram.h"
#include "support/GnomeKeyringDaemon.h"
#include "support/PrivateSessionBus.h"
#include "support/X11WindowTitles.h"

#include <atomic>

void PrintTo(const WindowBounds& bounds, std::ostream* out) {
    *out << bounds.x << "," << bounds.y << " " << bounds.width << "x" << bounds.height
         << (bounds.maximized ? " maximized" : "");
}

namespace {

using namespace program_test;
using namespace std::chrono_literals;

using QuitEndToEndTest = ProgramTest;

// Waits for the process to end after a quit, far beyond the quit's bound of about two seconds however
// loaded the machine, and says when it ended.
std::optional<int> WaitAfterQuit(ProgramRun& run, std::chrono::steady_clock::time_point quit, const char* name,
                                 std::chrono::milliseconds limit = 30s) {
    const std::optional<int> status = run.Wait(limit);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit);
    std::printf(
        status ? "%s: the process ended %lld ms after the quit\n" : "%s: still running %lld ms after the quit\n", name,
        static_cast<long long>(elapsed.count()));
    return status;
}

constexpr const char* QuitOverranLine = "The program did not finish quitting in time; it ends now.";

// A quit stuck in one step, as in a library call that never returns, still ends the process: with the
// overrun text and status 1, once the step has been stuck for the bound (ten seconds on an idle machine, at
// most eighty on a busy one; a limit of 120 s).
TEST_F(QuitEndToEndTest, AQuitStuckInOneStepEndsWithTheOverrunText) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), AcceptedSettings(ColorTheme::Dark));
    run.Start({"--hang-at-quit"});
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    const auto quit = std::chrono::steady_clock::now();
    kill(run.Pid(), SIGTERM);
    const std::optional<int> status = WaitAfterQuit(run, quit, "a quit stuck in one step", 120s);
    ASSERT_EQ(status, 1) << run.Stderr();
    EXPECT_NE(run.Stderr().find("hanging in the quit"), std::string::npos) << run.Stderr();
    EXPECT_NE(run.Stderr().find(QuitOverranLine), std::string::npos) << run.Stderr();
}

// Threads that keep every processor busy three times over while they live.
class BusyMachine {
public:
    BusyMachine() {
        for (unsigned index = 0; index < 3 * std::max(1u, std::thread::hardware_concurrency()); ++index) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyMachine() {
        stop_.store(true);
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A step of the quit that runs past the bound's ten seconds while three threads wait for each processor
// is slowed, not stuck: the quit ends as it should. Seen: quits cut with the overrun text at load 90-130.
TEST_F(QuitEndToEndTest, AQuitStepSlowedByABusyMachineIsNotCut) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), AcceptedSettings(ColorTheme::Dark));
    run.Start({"--slow-quit-step", "12"});
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    std::optional<int> status;
    {
        const BusyMachine busy;
        const auto quit = std::chrono::steady_clock::now();
        kill(run.Pid(), SIGTERM);
        status = WaitAfterQuit(run, quit, "a quit step slowed by a busy machine", 120s);
    }
    EXPECT_EQ(status, 0) << run.Stderr();
    EXPECT_EQ(run.Stderr().find(QuitOverranLine), std::string::npos) << run.Stderr();
}

// A box the quit shows waits for the user's answer: the quit's bound does not run meanwhile, and the process
// ends once it is answered. Seen: the box saying the settings could not be saved, unanswered, ended 7-11 s
// after SIGTERM with the overrun text.
TEST_F(QuitEndToEndTest, ABoxAtTheQuitStaysUntilAnsweredAndThenTheProgramEnds) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), AcceptedSettings(ColorTheme::Dark));
    // A folder in place of the side file makes the quit's save fail.
    std::filesystem::create_directory(run.SettingsPath().string() + ".tmp");
    const auto answer = home.Path() / "answered";
    run.Start({"--error-box-waits", answer.string()});
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    const auto quit = std::chrono::steady_clock::now();
    kill(run.Pid(), SIGTERM);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return run.Stderr().find("error box: Vantora Ticker: The application settings could not be saved in ") !=
                   std::string::npos;
        },
        60s))
        << run.Stderr();
    // Twice the bound of a quit's step after the quit began.
    EXPECT_FALSE(
        run.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(quit + 20s - std::chrono::steady_clock::now())))
        << run.Stderr();

    std::ofstream(answer).close();
    EXPECT_EQ(run.Wait(60s), 1) << run.Stderr();
    EXPECT_NE(run.Stderr().find("error box answered"), std::string::npos) << run.Stderr();
    EXPECT_EQ(run.Stderr().find(QuitOverranLine), std::string::npos) << run.Stderr();
}

// The speech engine stopping ends the program with its box. The settings (here a move made just before) are
// on disk while the box waits, so a user who never answers it keeps them.
TEST_F(QuitEndToEndTest, TheSettingsAreOnDiskWhileTheSpeechEnginesBoxWaits) {
    ProgramRun run(home.Path());
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    settings.interval = 1;
    settings.spokenFields[0].speak = true;  // Last
    WriteSettings(run.SettingsPath(), settings);
    const auto audioFails = home.Path() / "audio-fails";
    run.Start({"--fixture-quotes", "AAPL", "--idle-heartbeat", "1", "--audio-fails-at", audioFails.string(),
               "--error-box-waits", (home.Path() / "never-answered").string()});
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    ASSERT_TRUE(MoveWindowOf(run.Pid(), 320, 240));
    ASSERT_TRUE(WaitForWindowAt(run.Pid(), 320, 240));
    // The second frame from here began after the move had reached the program.
    const auto before = run.FramesPresented();
    ASSERT_TRUE(WaitUntil([&] { return run.FramesPresented() >= before + 2; }, 60s)) << run.Stderr();

    std::ofstream(audioFails).close();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return run.Stderr().find("error box: Vantora Ticker: The selected speech engine stopped unexpectedly.") !=
                   std::string::npos;
        },
        60s))
        << run.Stderr();
    const auto saved = ReadSavedSettings(run.SettingsPath());
    ASSERT_TRUE(saved) << run.Stderr();
    EXPECT_EQ(saved->currentBounds, (WindowBounds{320, 240, 1480, 900, false}));
    EXPECT_FALSE(run.Wait(0ms)) << run.Stderr();
}

// Quitting while the keyring asks for a password to save the keys the user just typed: the save stops
// waiting and the process ends, where it used to wait the two minutes a prompt is given (a far bound
// here, which the keyring would otherwise have let run out). The prompt is left to the keyring, never
// dismissed: gnome-keyring 42 aborts when an unlock prompt it shows is dismissed. Seen: a keyring that
// acknowledged a dismissal without ending the prompt, or never answered it, kept the process (and its
// instance lock) for good.
TEST_F(QuitEndToEndTest, QuittingLeavesAnOpenKeyringPromptAndEnds) {
    // A keyring that would never complete a dismissed prompt: the call must not wait on the keyring.
    const char* keyring = "prompt:acknowledges";
    vantora::testing::TemporaryFolder folder;
    ProgramRun run(folder.Path());
    run.UsePrivateBus(vantora::test::WritePrivateSessionBusConfig(folder.Path() / "bus"));
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.loggingEnabled = true;
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--scripted-keyring", keyring});
    std::string title;
    ASSERT_TRUE(WaitForWindow(run.Pid(), title, 60s)) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    const auto window = WaitForSettledWindow(run, "##settings");
    ASSERT_TRUE(window);

    const ProgramWindow view(run, *window);
    view.OpenSettings();
    // The Alpaca form of a first start, in a window of 1480 x 900.
    view.FillFromCentre("##alpaca key id", 319, -171, "PKQUITTING0001");
    view.FillFromCentre("##alpaca secret key", 319, -125, "quitting-secret");
    view.ClickControlFromCentre("Save", 189, -76);
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find("scripted keyring: prompt") != std::string::npos; }, 30s))
        << run.Stderr();

    const auto quit = std::chrono::steady_clock::now();
    kill(run.Pid(), SIGTERM);
    EXPECT_EQ(WaitAfterQuit(run, quit, keyring), 0) << run.Stderr();
    EXPECT_EQ(run.Stderr().find("scripted keyring: dismissed"), std::string::npos) << run.Stderr();
    EXPECT_NE(ProgramLog(folder.Path()).find("The Secret Service save was cut off as the program quit"),
              std::string::npos)
        << ProgramLog(folder.Path());
}

// A start whose keyring asks for a password to read the saved credentials: the window shows at once and
// says the credentials are being read, a quit while nobody answers the prompt ends the process and leaves
// the prompt to the keyring, and the next start opens. Seen: the start waited on the prompt before any window, ignored
// SIGTERM, and once the keyring took the prompt back without ending the call it never ended, so every
// later start handed over to it.
TEST_F(QuitEndToEndTest, AStartWhoseKeyringAsksShowsItsWindowAndAQuitEndsIt) {
    ProgramRun run(home.Path());
    run.UsePrivateBus(vantora::test::WritePrivateSessionBusConfig(home.Path() / "bus"));
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.loggingEnabled = true;
    WriteSettings(run.SettingsPath(), settings);
    const std::vector<std::string> options = {"--scripted-keyring", "locked:acknowledges", "--print-shown-texts"};
    run.Start(options);
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find("scripted keyring: prompt") != std::string::npos; }, 60s))
        << run.Stderr();
    std::string title;
    ASSERT_TRUE(WaitForWindow(run.Pid(), title, 60s)) << "no window while the keyring asks\n" << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    ASSERT_TRUE(WaitUntil(
        [&] { return run.Stderr().find("shown: Reading saved Alpaca credentials") != std::string::npos; }, 30s))
        << run.Stderr();
    const auto window = WaitForWindow(run.Pid(), title);
    ASSERT_TRUE(window);
    ProgramWindow(run, *window).OpenSettings();
    ASSERT_TRUE(
        WaitUntil([&] { return run.Stderr().find("shown: Reading saved credentials") != std::string::npos; }, 30s))
        << run.Stderr();
    // Nothing was taken as missing while the keyring asks.
    EXPECT_EQ(run.Stderr().find("shown: Not configured"), std::string::npos) << run.Stderr();
    EXPECT_EQ(run.Stderr().find("shown: Enter and save Alpaca credentials"), std::string::npos) << run.Stderr();
    EXPECT_EQ(run.Stderr().find("scripted keyring: dismissed"), std::string::npos) << run.Stderr();

    const auto quit = std::chrono::steady_clock::now();
    kill(run.Pid(), SIGTERM);
    EXPECT_EQ(WaitAfterQuit(run, quit, "the start's prompt"), 0) << run.Stderr();
    EXPECT_EQ(run.Stderr().find("scripted keyring: dismissed"), std::string::npos) << run.Stderr();

    // The next start opens its own window rather than handing over to a process still holding the lock.
    run.Start(options);
    ASSERT_TRUE(WaitForWindow(run.Pid(), title, 60s)) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

// The same start against a real gnome-keyring whose login keyring is locked (read from disk, as an
// auto-login session starts it), with its real prompter on the display: the program's window shows while
// the prompter asks for the password, a quit while nobody answers ends the program, and the user's daemon
// lives on past the program's end, for every other program of the session. It runs in a child on a
// private bus that the test's own daemon serves, so the daemon outlives each start. Seen: no window came
// while the prompter asked, SIGTERM went unheeded, and later the daemon aborted at every such quit (the
// unlock prompt it showed was dismissed), taking the keyring away from the whole session.
TEST_F(QuitEndToEndTest, AStartWhoseRealKeyringAsksShowsItsWindowAndAQuitEndsIt) {
    constexpr const char* ChildMarker = "VANTORA_REAL_KEYRING_QUIT_CHILD";
    if (getenv(ChildMarker) == nullptr) {
        if (getenv("VANTORA_TEST_KEYRING") == nullptr || !std::filesystem::exists(RealKeyringPrompter)) {
            GTEST_SKIP() << "needs gnome-keyring and its prompter (scripts/test-env.sh)";
        }
        EXPECT_EQ(RunWithRealKeyringPrompter("QuitEndToEndTest.AStartWhoseRealKeyringAsksShowsItsWindowAndAQuitEndsIt",
                                             ChildMarker, home.Path() / "bus"),
                  0);
        return;
    }
    using vantora::test::GnomeKeyringDaemon;
    GnomeKeyringDaemon daemon(home.Path() / "keyring");
    ProgramRun run(home.Path());
    ASSERT_NO_FATAL_FAILURE(SaveSchwabConfigurationInRealKeyring(daemon, run));
    ASSERT_TRUE(daemon.Stop());
    ASSERT_TRUE(daemon.Start(GnomeKeyringDaemon::Login::Locked));
    const pid_t before = vantora::test::SecretServicePid();
    ASSERT_EQ(before, daemon.Pid());

    run.Start();
    ASSERT_TRUE(WaitUntil([] { return vantora::test::WindowTitledShown("Unlock Login Keyring"); }, 60s))
        << run.Stderr();
    std::string title;
    ASSERT_TRUE(WaitForWindow(run.Pid(), title, 60s)) << "no window while the keyring asks\n" << run.Stderr();
    ASSERT_TRUE(WaitUntil(
        [&] { return run.Stderr().find("shown: Reading the saved Schwab configuration") != std::string::npos; }, 30s))
        << run.Stderr();

    const auto quit = std::chrono::steady_clock::now();
    kill(run.Pid(), SIGTERM);
    EXPECT_EQ(WaitAfterQuit(run, quit, "a real keyring's prompt"), 0) << run.Stderr();
    // The daemon has taken the program's leaving when it answers a call made after it.
    EXPECT_TRUE(vantora::test::SecretServiceAnswers());
    EXPECT_TRUE(daemon.Running());
    EXPECT_EQ(vantora::test::SecretServicePid(), before);
    std::printf("a quit during the start's prompt: keyring daemon %d before, %d after\n", static_cast<int>(before),
                static_cast<int>(daemon.Running() ? vantora::test::SecretServicePid() : -1));

    // The next start opens, while the prompt the last one left still asks.
    run.Start();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
    EXPECT_TRUE(vantora::test::SecretServiceAnswers());
    EXPECT_TRUE(daemon.Running());
}

}  // namespace
