// The program against a real gnome-keyring whose login keyring is locked, with its real prompter on the
// display: the start's read gives up on the prompt, and the user answers the prompt afterwards.
#include "ProgramHarness.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "support/GnomeKeyringDaemon.h"
#include "support/PrivateSessionBus.h"
#include "support/X11WindowTitles.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;

using KeyringUnlockEndToEndTest = ProgramTest;

constexpr const char* Prompter = "/usr/libexec/gcr-prompter";
constexpr const char* ChildMarker = "VANTORA_REAL_KEYRING_UNLOCK_CHILD";
constexpr const char* RanOutText =
    "Saved Schwab credentials are invalid or inaccessible. The Secret Service lookup did "
    "not finish in time (is the keyring locked?)";

// The read gives up after a short prompt bound (two minutes in the program as shipped); the prompt stays, and
// the user types the password into it. Seen: the form said the keyring was locked until a restart. The
// program hears the keyring being opened, reads the saved configuration again and connects on it, and the
// user's daemon lives on. It runs in a child on a private bus that the test's own daemon serves.
TEST_F(KeyringUnlockEndToEndTest, APromptAnsweredAfterTheStartsReadRanOutConnectsOnTheSavedKeys) {
    if (getenv(ChildMarker) == nullptr) {
        if (getenv("VANTORA_TEST_KEYRING") == nullptr || !std::filesystem::exists(Prompter)) {
            GTEST_SKIP() << "needs gnome-keyring and its prompter (scripts/test-env.sh)";
        }
        EXPECT_EQ(vantora::test::RunOnPrivateSessionBus(
                      "KeyringUnlockEndToEndTest.APromptAnsweredAfterTheStartsReadRanOutConnectsOnTheSavedKeys",
                      ChildMarker, home.Path() / "bus",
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

    run.Start({"--keyring-prompt-timeout", "3000", "--watchlist", "AAPL"});
    ASSERT_TRUE(WaitUntil([] { return vantora::test::WindowTitledShown("Unlock Login Keyring"); }, 60s))
        << run.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return run.TextShown(RanOutText); }, 60s)) << run.Stderr();
    const std::size_t mark = run.OutputMark();

    ASSERT_TRUE(vantora::test::AnswerUnlockPrompt(GnomeKeyringDaemon::LoginPassword));
    const auto answered = std::chrono::steady_clock::now();
    const bool connecting = WaitUntil([&] { return run.PrintedSince(mark, "text shown: Connecting"); }, 60s);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - answered);
    EXPECT_TRUE(connecting) << run.Stderr();
    EXPECT_FALSE(run.TextShown(RanOutText));
    std::printf("a prompt answered after the start's read ran out: %s %lld ms after the answer\n",
                connecting ? "connecting" : "still not connecting", static_cast<long long>(waited.count()));

    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
    EXPECT_TRUE(daemon.Running());
    EXPECT_EQ(vantora::test::SecretServicePid(), before);
    std::printf("keyring daemon %d before, %d after\n", static_cast<int>(before),
                static_cast<int>(daemon.Running() ? vantora::test::SecretServicePid() : -1));
}

}  // namespace
