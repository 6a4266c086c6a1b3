#include "ProgramHarness.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "support/FakeIbGateway.h"
#include "support/FakeIbGatewayMarket.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;
using vantora::test::FakeIbGateway;
using vantora::test::FakeIbGatewayMarket;

// The IB Gateway form's controls, from the centre of a 1480 x 900 window (at the default 125 % scale).
class ProgramWindow : public WindowInput {
public:
    using WindowInput::WindowInput;

    void OpenSettings() const {
        ClickAt(Window().width - 42, 53);
        // The modal's controls can be hit once it has appeared.
        std::this_thread::sleep_for(300ms);
    }
    void FillIbGatewayForm(const std::string& host, int port, int clientId) const {
        ClickFromCentre(319, -215);
        Type(host);
        ClickFromCentre(319, -171);
        Type(std::to_string(port));
        ClickFromCentre(319, -126);
        Type(std::to_string(clientId));
    }
    void Connect() const { ClickFromCentre(349, -76); }
    void CloseSettings() const { ClickFromCentre(369, 433); }
};

using IbkrProgramEndToEndTest = ProgramTest;

TEST_F(IbkrProgramEndToEndTest, TheIbGatewayFormConnectsAndTheGridShowsTheGatewaysQuotes) {
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    market.SetSymbol("AAPL", vantora::test::StandardSymbol("AAPL", 265598));
    // MSFT's bid differs, so a row showing another symbol's quote is caught.
    auto msft = vantora::test::StandardSymbol("MSFT", 272093);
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
    view.Connect();
    ASSERT_TRUE(market.WaitForMarketData("MSFT", 1, 30s)) << run.Stderr();
    view.CloseSettings();
    std::this_thread::sleep_for(2s);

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

}  // namespace
