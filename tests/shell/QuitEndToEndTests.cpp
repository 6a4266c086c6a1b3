#include "FirstRunControls.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "support/PrivateSessionBus.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;

using QuitEndToEndTest = ProgramTest;

// Quitting while the keyring asks for a password to save the keys the user just typed: the prompt is
// withdrawn and the process ends, where it used to wait the two minutes a prompt is given (a far bound
// here, which the keyring would otherwise have let run out).
TEST_F(QuitEndToEndTest, QuittingWithdrawsAnOpenKeyringPromptAndEnds) {
    ProgramRun run(home.Path());
    run.UsePrivateBus(vantora::test::WritePrivateSessionBusConfig(home.Path() / "bus"));
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.loggingEnabled = true;
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--scripted-keyring", "prompt"});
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
    EXPECT_EQ(run.Wait(60s), 0) << run.Stderr();
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_NE(run.Stderr().find("scripted keyring: dismissed"), std::string::npos) << run.Stderr();
    EXPECT_NE(ProgramLog(home.Path()).find("The Secret Service save was cut off as the program quit"),
              std::string::npos)
        << ProgramLog(home.Path());
    std::printf("the process ended %lld ms after the quit\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - quit).count()));
}

}  // namespace
