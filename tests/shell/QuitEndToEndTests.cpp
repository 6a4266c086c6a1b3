#include "FirstRunControls.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "support/GnomeKeyringDaemon.h"
#include "support/PrivateSessionBus.h"
#include "support/X11WindowTitles.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;

using QuitEndToEndTest = ProgramTest;

// Waits for the process to end after a quit, far beyond the quit's bound of about two seconds however
// loaded the machine, and says when it ended.
std::optional<int> WaitAfterQuit(ProgramRun& run, std::chrono::steady_clock::time_point quit, const char* name) {
    const std::optional<int> status = run.Wait(30s);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit);
    std::printf(
        status ? "%s: the process ended %lld ms after the quit\n" : "%s: still running %lld ms after the quit\n", name,
        static_cast<long long>(elapsed.count()));
    return status;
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
    constexpr const char* Prompter = "/usr/libexec/gcr-prompter";
    constexpr const char* ChildMarker = "VANTORA_REAL_KEYRING_QUIT_CHILD";
    if (getenv(ChildMarker) == nullptr) {
        if (getenv("VANTORA_TEST_KEYRING") == nullptr || !std::filesystem::exists(Prompter)) {
            GTEST_SKIP() << "needs gnome-keyring and its prompter (scripts/test-env.sh)";
        }
        EXPECT_EQ(vantora::test::RunOnPrivateSessionBus(
                      "QuitEndToEndTest.AStartWhoseRealKeyringAsksShowsItsWindowAndAQuitEndsIt", ChildMarker,
                      home.Path() / "bus",
                      {.environment = {std::string("DISPLAY=") + getenv("DISPLAY")},
                       .services = {{"org.gnome.keyring.SystemPrompter", Prompter}}}),
                  0);
        return;
    }
    using vantora::test::GnomeKeyringDaemon;
    GnomeKeyringDaemon daemon(home.Path() / "keyring");
    ASSERT_TRUE(daemon.Start());
    ProgramRun run(home.Path());
    run.UseThisSessionBus();
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.brokerProvider = BrokerProvider::CharlesSchwab;
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--store-schwab-configuration", "APPKEY1234567890APPKEY1234567890", "SECRET1234567890", "REFRESH"});
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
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
