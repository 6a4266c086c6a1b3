#include "SchwabProgramSupport.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;
using vantora::test::FakeSchwabService;

constexpr const char* RefreshToken = "end-to-end-refresh-token";

TEST(SchwabEndToEndTest, ASavedAuthorizationShowsLiveSchwabQuotes) {
    if (getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X server (scripts/test-env.sh)";
    }
    vantora::testing::TemporaryFolder home;
    FakeSchwabService service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    service.SetRefreshToken(RefreshToken);
    SetSchwabSymbols(service);
    const auto caPath = home.Path() / "test-ca.pem";
    std::ofstream(caPath) << service.CertificateAuthority();

    ProgramRun run(home.Path());
    run.UsePrivateKeyring();
    ApplicationSettings settings;
    settings.consentFlag1 = settings.consentFlag2 = true;
    settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
    settings.brokerProvider = BrokerProvider::CharlesSchwab;
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--schwab-service", service.ApiOrigin(), caPath.string(), "--store-schwab-configuration",
               vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret, RefreshToken, "--watchlist", "AAPL,MSFT"});
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title, 60s);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    // The saved refresh token is exchanged, the bootstrap runs and the streamer subscribes both symbols.
    ASSERT_TRUE(StreamToLiveProgram(service, run));
    EXPECT_EQ(service.TokenRequests(), 1u);
    EXPECT_EQ(service.RefusedRequests(), 0u);
    std::this_thread::sleep_for(1s);

    const auto picture = std::filesystem::path(VANTORA_SCREENSHOT_FOLDER) / "schwab-grid.png";
    ASSERT_TRUE(SaveWindowPicture(run.Pid(), picture));

    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    ExpectLiveSchwabQuotes(run.Stderr());
}

}  // namespace
