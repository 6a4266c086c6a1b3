#include "ProgramHarness.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "support/FakeIbGateway.h"
#include "support/FakeIbGatewayMarket.h"
#include "support/NewYorkToday.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;
using vantora::test::FakeIbGateway;
using vantora::test::FakeIbGatewayMarket;

// The IB Gateway form's controls, from the centre of a 1480 x 900 window (at the default 125 % scale).
class ProgramWindow : public WindowInput {
public:
    using WindowInput::WindowInput;

    // The next click waits for the modal's control it needs.
    void OpenSettings() const { ClickControl("##settings", Window().width - 42, 53); }
    void FillIbGatewayForm(const std::string& host, int port, int clientId) const {
        FillFromCentre("##ibkr host", 319, -215, host);
        FillFromCentre("##ibkr port", 319, -171, std::to_string(port));
        FillFromCentre("##ibkr client id", 319, -126, std::to_string(clientId));
    }
    void Connect() const { ClickControlFromCentre("Connect", 349, -76); }
    void CloseSettings() const {
        ClickControlFromCentre("Done", 369, 433);
        AwaitGone("Done");
    }
};

using IbkrProgramEndToEndTest = ProgramTest;

// Settings that start the program on the IB Gateway provider, logging, with an empty watchlist.
ApplicationSettings OnTheGateway(const FakeIbGateway& gateway) {
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.brokerProvider = BrokerProvider::InteractiveBrokers;
    settings.ibkrConnection = gateway.Settings(7);
    settings.loggingEnabled = true;
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    return settings;
}

// Starts the program on the gateway and adds AAPL in its command bar.
std::optional<WindowInfo> StartWatchingAapl(ProgramRun& run, const FakeIbGateway& gateway,
                                            const std::vector<std::string>& options = {}) {
    WriteSettings(run.SettingsPath(), OnTheGateway(gateway));
    run.Start(options);
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title);
    if (!window || !run.WaitForFirstFrame()) {
        return std::nullopt;
    }
    WindowInput(run, *window).AddTicker("AAPL");
    return window;
}

bool Logged(const vantora::testing::TemporaryFolder& home, const std::string& text) {
    return WaitUntil([&] { return ProgramLog(home.Path()).find(text) != std::string::npos; }, 30s);
}

TEST_F(IbkrProgramEndToEndTest, TheIbGatewayFormConnectsAndTheGridShowsTheGatewaysQuotes) {
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    market.SetSymbol("AAPL", vantora::test::StandardSymbol("AAPL", 265598, vantora::test::NewYorkToday()));
    // MSFT's bid differs, so a row showing another symbol's quote is caught.
    auto msft = vantora::test::StandardSymbol("MSFT", 272093, vantora::test::NewYorkToday());
    msft.prices[1].second = 104.9;
    market.SetSymbol("MSFT", msft);

    ProgramRun run(home.Path());
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.brokerProvider = BrokerProvider::InteractiveBrokers;
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    WriteSettings(run.SettingsPath(), settings);
    run.Start();
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    const ProgramWindow view(run, *window);
    view.AddTicker("AAPL");
    view.AddTicker("MSFT");
    view.OpenSettings();
    view.FillIbGatewayForm("127.0.0.1", gateway.Port(), 7);
    const std::size_t mark = run.OutputMark();
    view.Connect();
    ASSERT_TRUE(market.WaitForMarketData("MSFT", 1, 30s)) << run.Stderr();
    view.CloseSettings();
    // MSFT's own bid is drawn, and the picture shows the grid at rest.
    ASSERT_TRUE(run.WaitForHighlightSince(mark, "MSFT", 1)) << run.Stderr();
    ASSERT_TRUE(run.WaitForHighlightEndSince(mark, "MSFT", 1)) << run.Stderr();

    const auto picture = std::filesystem::path(VANTORA_SCREENSHOT_FOLDER) / "ibkr-grid.png";
    ASSERT_TRUE(SaveWindowPicture(run.Pid(), picture));

    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    const std::string log = run.Stderr();
    EXPECT_NE(log.find("connection state: 3"), std::string::npos) << log;  // live
    ExpectPrintedQuotes(log, {{"AAPL", 0, 105.5},
                              {"AAPL", 1, 105.4},
                              {"AAPL", 2, 105.6},
                              {"MSFT", 0, 105.5},
                              {"MSFT", 1, 104.9},
                              {"MSFT", 2, 105.6}});
    // The form's settings were kept.
    const auto saved = [&] {
        std::ifstream in(run.SettingsPath());
        std::stringstream text;
        text << in.rdbuf();
        ApplicationSettings parsed;
        EXPECT_EQ(ParseSettingsText(text.str(), parsed), 0);
        return parsed;
    }();
    EXPECT_EQ(saved.ibkrConnection, (vantora::broker::IbkrConnectionSettings{"127.0.0.1", gateway.Port(), 7}));
}

// The daily history is paced and never comes: the ticks that did come show, in the connecting state.
TEST_F(IbkrProgramEndToEndTest, APacedDailyHistoryShowsTheLiveValues) {
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    auto aapl = vantora::test::StandardSymbol("AAPL", 265598, vantora::test::NewYorkToday());
    aapl.dailyError = 162;
    aapl.dailyErrorText = "Historical Market Data Service error message:Historical data request pacing violation";
    aapl.dailyErrorEveryTime = true;
    market.SetSymbol("AAPL", aapl);

    ProgramRun run(home.Path());
    const auto window = StartWatchingAapl(run, gateway);
    ASSERT_TRUE(window) << run.Stderr();
    // The gateway answers in order: the ticks were taken in before the pacing answer.
    ASSERT_TRUE(Logged(home, "stage=\"history_paced\"")) << ProgramLog(home.Path());
    // Connecting, the grid lights no change up: the window shows the ticks' values.
    const WindowInput input(run, *window);
    for (const char* value : {"105.5", "105.4", "105.6"}) {
        input.AwaitText(value);
    }

    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    const std::string log = run.Stderr();
    EXPECT_NE(log.find("connection state: 2"), std::string::npos) << log;
    ExpectPrintedQuotes(log, {{"AAPL", 0, 105.5}, {"AAPL", 1, 105.4}, {"AAPL", 2, 105.6}});
    EXPECT_FALSE(PrintedValue(log, "AAPL", 8)) << log;  // the previous close needs the daily history
}

// After live, the gateway goes away: while the program tries to reconnect, the last values stay.
TEST_F(IbkrProgramEndToEndTest, AGatewayThatGoesAwayLeavesTheLastValuesShowing) {
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    market.SetSymbol("AAPL", vantora::test::StandardSymbol("AAPL", 265598, vantora::test::NewYorkToday()));

    ProgramRun run(home.Path());
    const auto window = StartWatchingAapl(run, gateway);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(Logged(home, "component=\"IBKR\" stage=\"live\"")) << ProgramLog(home.Path());

    gateway.StopListening();
    // A reconnect was tried and refused.
    ASSERT_TRUE(Logged(home, "stage=\"connection_failed\"")) << ProgramLog(home.Path());
    // The window says so.
    ASSERT_TRUE(WaitUntil(
        [&] { return run.Stderr().find("shown: Connecting to IB Gateway failed") != std::string::npos; }, 60s))
        << run.Stderr();

    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    const std::string log = run.Stderr();
    EXPECT_NE(log.find("connection state: 2"), std::string::npos) << log;
    ExpectPrintedQuotes(log, {{"AAPL", 0, 105.5}, {"AAPL", 1, 105.4}, {"AAPL", 2, 105.6}});
}

// Users often start the ticker before IB Gateway: the refused connects wait in the status line, in the
// system's words and with the next try's time, and the program goes live once the gateway listens.
TEST_F(IbkrProgramEndToEndTest, AGatewayStartedAfterTheProgramIsConnected) {
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    market.SetSymbol("AAPL", vantora::test::StandardSymbol("AAPL", 265598, vantora::test::NewYorkToday()));
    gateway.StopListening();

    ProgramRun run(home.Path());
    const auto window = StartWatchingAapl(run, gateway, {"--print-shown-texts"});
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(Logged(home, "stage=\"connection_failed\"")) << ProgramLog(home.Path());
    // The gateway comes up once the status line says when the program tries again.
    const std::string refused =
        "shown: Connecting to IB Gateway failed with system error 111 (connection refused) "
        "\u2014 next try in ";
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find(refused) != std::string::npos; }, 60s)) << run.Stderr();
    gateway.StartListening();
    ASSERT_TRUE(Logged(home, "component=\"IBKR\" stage=\"live\"")) << ProgramLog(home.Path());
    ASSERT_TRUE(run.WaitForHighlightSince(0, "AAPL", 8)) << run.Stderr();  // the daily history's close is drawn

    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    const std::string log = run.Stderr();
    EXPECT_NE(log.find("connection state: 3"), std::string::npos) << log;  // live
    ExpectPrintedQuotes(log, {{"AAPL", 0, 105.5}, {"AAPL", 1, 105.4}, {"AAPL", 2, 105.6}, {"AAPL", 8, 125}});
    EXPECT_EQ(ProgramLog(home.Path()).find("component=\"IBKR\" stage=\"error\""), std::string::npos)
        << ProgramLog(home.Path());
}

}  // namespace
