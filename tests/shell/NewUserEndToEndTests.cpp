/*
 * Runs a new user's first setup end to end against a fake Alpaca service: accept the disclosures,
 * save keys into a private keyring, add AAPL and MSFT, test the connection and store a template
 * that holds the tickers. Both runs must end with the same quotes streamed live. A second start in
 * the same home must then bring them back with the keys from the keyring and the tickers from the
 * F1 template. Neither key may appear in the settings file or in the program's output.
 * SavedSettings parses the file for polls, RepeatUntilRequested repeats a user action until the
 * service counts a new request, and ExpectLiveQuotesAtExit checks the stream, quits and compares
 * the printed quotes.
 */
#include "FirstRunControls.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "broker/alpaca/AlpacaClientTestSupport.h"
#include "support/FakeAlpacaService.h"

#include <functional>

namespace {

using namespace program_test;
using namespace std::chrono_literals;
using vantora::test::FakeAlpacaService;

constexpr const char* KeyId = "PKNEWUSER0001";
constexpr const char* SecretKey = "new-user-secret-for-the-fake-service";

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<ApplicationSettings> SavedSettings(const ProgramRun& run) {
    ApplicationSettings settings;
    // A nonzero result from ParseSettingsText gives nothing, so the polls below just look again.
    if (ParseSettingsText(ReadText(run.SettingsPath()), settings) != 0) {
        return std::nullopt;
    }
    return settings;
}

// Tries an action until the service sees the request it should lead to.
bool RepeatUntilRequested(const FakeAlpacaService& service, const std::string& path, std::size_t before,
                          const std::function<void()>& action) {
    // Up to three tries of 20 s each: a request that never reaches the service gets the action
    // again, and false comes only after about 60 s.
    for (int attempt = 0; attempt < 3; ++attempt) {
        action();
        if (WaitUntil([&] { return service.RequestsTo(path) > before; }, 20s)) {
            return true;
        }
    }
    return false;
}

// Waits until the window shows the stream that subscribed both symbols live with each one's own bid,
// then ends the run and checks the quotes it showed.
void ExpectLiveQuotesAtExit(FakeAlpacaService& service, ProgramRun& run) {
    std::shared_ptr<vantora::test::WebSocketPeer> stream;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Drains every stream the service accepted without waiting and keeps the newest, so
            // the checks look at the latest connection.
            while (auto next = service.WaitForStream(0ms)) {
                stream = std::move(next);
            }
            return stream && FakeAlpacaService::Subscribed(*stream, "AAPL") &&
                   FakeAlpacaService::Subscribed(*stream, "MSFT") && run.TextShown("Live") && run.TextShown("105.4") &&
                   run.TextShown("104.9");
        },
        60s))
        << run.Stderr();
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();

    const std::string log = run.Stderr();
    EXPECT_NE(log.find("connection state: 3"), std::string::npos) << log;  // live
    // Field 1 holds each symbol's bid: 105.4 for AAPL and 104.9 for MSFT, as set in the test
    // below.
    ExpectPrintedQuotes(log, {{"AAPL", 0, 105.5},
                              {"AAPL", 1, 105.4},
                              {"AAPL", 2, 105.6},
                              {"AAPL", 8, 125.0},
                              {"MSFT", 0, 105.5},
                              {"MSFT", 1, 104.9},
                              {"MSFT", 8, 125.0}});
    // The secret must never reach the program's output.
    EXPECT_EQ(log.find(SecretKey), std::string::npos);
}

using NewUserEndToEndTest = ProgramTest;

TEST_F(NewUserEndToEndTest, KeysAndATemplateSetUpInTheViewBringTheSameQuotesBackAfterARestart) {
    FakeAlpacaService service(KeyId, SecretKey);
    const auto today = FakeAlpacaService::NewYorkToday();
    service.SetSymbol("AAPL", vantora::test::StandardSymbol("AAPL", today));
    // MSFT's bid differs, so a row showing another symbol's quote is caught.
    auto msft = vantora::test::StandardSymbol("MSFT", today);
    const auto bid = msft.snapshot.find(R"("bp":105.4)");
    ASSERT_NE(bid, std::string::npos);
    // The replaced text "bp":105.4 is 10 characters long, the same length as "bp":104.9, so the
    // rest of the snapshot stays as it was.
    msft.snapshot.replace(bid, 10, R"("bp":104.9)");
    service.SetSymbol("MSFT", std::move(msft));
    const auto caPath = home.Path() / "test-ca.pem";
    // The program is given this authority through --alpaca-service so that it accepts the fake
    // service's certificate.
    std::ofstream(caPath) << service.CertificateAuthority();
    const std::vector<std::string> options = {"--alpaca-service", service.RestOrigin(), service.StreamOrigin(),
                                              caPath.string()};
    const std::string snapshotPath = "/v2/stocks/MSFT/snapshot";

    // First run: nothing configured yet.
    ProgramRun run(home.Path());
    // The keyring lives under home, so the second run finds the keys this run saved.
    run.UsePrivateKeyring();
    run.Start(options);
    std::string title;
    auto window = WaitForWindow(run.Pid(), title, 60s);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    window = WaitForSettledWindow(run, "##audio consent");
    ASSERT_TRUE(window);
    const ProgramWindow view(run, *window);

    view.AcceptDisclosures();
    // The acceptance must be saved before the next clicks, or a restart would ask for it again.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto saved = SavedSettings(run);
            return saved && saved->acceptedDisclosureVersion == CurrentDisclosureVersion;
        },
        30s))
        << run.Stderr();

    view.OpenSettings();
    view.ChooseAlpaca();
    view.TypeAlpacaKeys(KeyId, SecretKey);
    view.SaveAlpacaKeys();
    view.AwaitText("Credentials saved");
    view.CloseSettings();
    view.AddTicker("AAPL");
    view.AddTicker("MSFT");

    view.OpenSettings();
    // No snapshot request has been made yet, so any request at all means the connection test
    // reached the service; zero refused requests means the keys were accepted.
    ASSERT_TRUE(RepeatUntilRequested(service, snapshotPath, 0, [&] { view.TestConnection(); })) << run.Stderr();
    EXPECT_EQ(service.RefusedRequests(), 0u);
    view.StoreTemplateWithTickers();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto saved = SavedSettings(run);
            return saved && saved->profiles[0].withTickers && saved->profiles[0].tickers.size() == 2;
        },
        30s))
        << run.Stderr();
    view.CloseSettings();
    ExpectLiveQuotesAtExit(service, run);

    const auto saved = SavedSettings(run);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->brokerProvider, BrokerProvider::Alpaca);
    EXPECT_EQ(saved->profiles[0].tickers[0].symbol, "AAPL");
    EXPECT_EQ(saved->profiles[0].tickers[1].symbol, "MSFT");
    const std::string settingsText = ReadText(run.SettingsPath());
    // The keys live only in the keyring, never in the settings file.
    EXPECT_EQ(settingsText.find(KeyId), std::string::npos);
    EXPECT_EQ(settingsText.find(SecretKey), std::string::npos);

    // Second run: the keys come from the keyring, the tickers from the template its F-key loads.
    const std::size_t before = service.RequestsTo(snapshotPath);
    run.Start(options);
    ASSERT_TRUE(WaitForWindow(run.Pid(), title, 60s)) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    // F1 loads the stored template; the press is repeated until its tickers make the program
    // request MSFT's snapshot again, past the count from the first run.
    ASSERT_TRUE(RepeatUntilRequested(service, snapshotPath, before, [] {
        ASSERT_EQ(std::system("xdotool key F1"), 0);
    })) << run.Stderr();
    EXPECT_EQ(service.RefusedRequests(), 0u);
    ExpectLiveQuotesAtExit(service, run);
}

}  // namespace
