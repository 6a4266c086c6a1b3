#include "FirstRunControls.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "broker/alpaca/AlpacaClientTestSupport.h"
#include "support/FakeAlpacaService.h"
#include "ui/IconSheet.h"
#include "ui/ThemePaletteTable.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;
using vantora::test::FakeAlpacaService;

constexpr const char* KeyId = "PKTESTKEY0001";
constexpr const char* SecretKey = "test-secret-for-the-fake-service";

// Adds a ticker and waits until the program asks the service for its snapshot, so that the next
// ticker is typed into an empty field.
void AddTickerThroughTheView(const WindowInput& input, FakeAlpacaService& service, const std::string& symbol) {
    input.AddTicker(symbol);
    EXPECT_TRUE(WaitUntil([&] { return service.RequestsTo("/v2/stocks/" + symbol + "/snapshot") > 0; }, 60s));
}

// Whether the Alpaca client's log last gave its state as live.
bool LoggedLive(const std::filesystem::path& home) {
    const std::string log = ProgramLog(home);
    const auto live = log.rfind("stage=\"live\"");
    const auto connecting = log.rfind("stage=\"connecting\"");
    return live != std::string::npos && (connecting == std::string::npos || connecting < live);
}

using AlpacaEndToEndTest = ProgramTest;

// The Alpaca form's controls, from the centre of a 1480 x 900 window at the default 125 % scale.
class AlpacaSettings : public WindowInput {
public:
    using WindowInput::WindowInput;

    void Open() const { ClickControl("##settings", Window().width - 42, 53); }
    void TypeKeys(const std::string& keyId, const std::string& secret) const {
        FillFromCentre("##alpaca key id", 319, -171, keyId);
        FillFromCentre("##alpaca secret key", 319, -125, secret);
    }
    void Save() const { ClickControlFromCentre("Save", 189, -75); }
    // Leaves for the IB Gateway form and comes back: the Alpaca form shows once its read has ended.
    void LeaveAndComeBack() const {
        ClickControlFromCentre("##broker provider", 319, -260);
        ClickControlFromCentre("Interactive Brokers", 252, -167);
        AwaitShown("##ibkr host");
        ClickControlFromCentre("##broker provider", 319, -260);
        ClickControlFromCentre("Alpaca", 252, -223);
        AwaitShown("##alpaca key id");
    }
};

TEST_F(AlpacaEndToEndTest, TickersAddedInTheViewShowStreamedQuotes) {
    FakeAlpacaService service(KeyId, SecretKey);
    const auto today = FakeAlpacaService::NewYorkToday();
    for (const char* symbol : {"AAPL", "MSFT", "NVDA"}) {
        service.SetSymbol(symbol, vantora::test::StandardSymbol(symbol, today));
    }
    const auto caPath = home.Path() / "test-ca.pem";
    std::ofstream(caPath) << service.CertificateAuthority();

    ProgramRun run(home.Path());
    ApplicationSettings settings;
    settings.consentFlag1 = settings.consentFlag2 = true;
    settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    settings.loggingEnabled = true;  // the client's states, to send the trade once it is live
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--alpaca-service", service.RestOrigin(), service.StreamOrigin(), caPath.string(),
               "--memory-credentials", KeyId, SecretKey});
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    const WindowInput input(run, *window);
    for (const char* symbol : {"AAPL", "MSFT", "NVDA"}) {
        AddTickerThroughTheView(input, service, symbol);
    }

    // Each added ticker restarts the subscription; the stream that subscribes the last one carries all three,
    // and the trade goes once that stream is live.
    std::shared_ptr<vantora::test::WebSocketPeer> stream;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (auto next = service.WaitForStream(100ms)) {
                stream = std::move(next);
            }
            return stream && FakeAlpacaService::Subscribed(*stream, "NVDA") && LoggedLive(home.Path());
        },
        60s))
        << run.Stderr() << ProgramLog(home.Path());
    EXPECT_EQ(service.RefusedRequests(), 0u);
    const std::size_t mark = run.OutputMark();
    stream->Send(R"([{"T":"t","S":"AAPL","i":7,"x":"V","p":106.25,"s":40,"c":["@"],"z":"C","t":")" +
                 FakeAlpacaService::NewYorkTime(today, 9, 41) + R"("}])");
    // The trade is drawn, and the picture shows the grid at rest.
    ASSERT_TRUE(run.WaitForHighlightSince(mark, "AAPL", 0)) << run.Stderr();
    ASSERT_TRUE(run.WaitForHighlightEndSince(mark, "AAPL", 0)) << run.Stderr();

    const auto picture = home.Path() / "alpaca-grid.png";
    ASSERT_TRUE(SaveWindowPicture(run.Pid(), picture));

    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    const std::string log = run.Stderr();
    EXPECT_NE(log.find("connection state: 3"), std::string::npos) << log;  // live
    EXPECT_EQ(PrintedValue(log, "AAPL", 0), 106.25) << log;                // the streamed trade
    EXPECT_EQ(PrintedValue(log, "MSFT", 0), 105.5) << log;                 // the snapshot's last trade
    EXPECT_EQ(PrintedValue(log, "NVDA", 1), 105.4) << log;                 // the snapshot's bid
    EXPECT_EQ(PrintedValue(log, "NVDA", 8), 125.0) << log;                 // the previous close

    // Every last price is below the previous close: the grid shows them in the down colour.
    std::ifstream in(picture, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto image = DecodePngImage(bytes);
    ASSERT_TRUE(image);
    std::size_t down = 0;
    const auto colour = DarkPaletteBytes[21];
    for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
        down += std::abs(image->pixels[i] - colour.r) <= 12 && std::abs(image->pixels[i + 1] - colour.g) <= 12 &&
                std::abs(image->pixels[i + 2] - colour.b) <= 12;
    }
    EXPECT_GT(down, 40u);
}

// Seen: "Test connection" pressed with no active client showed "Disconnected" in the status bar for a
// frame before the test's progress. The service refuses the saved keys: the test right after the save
// fails and leaves no active client for the next one either.
TEST_F(AlpacaEndToEndTest, TestingWithoutAnActiveClientGoesStraightToConnecting) {
    constexpr const char* WrongSecret = "a-secret-the-service-refuses";
    constexpr const char* SavedText = "Credentials saved. Test connection";
    FakeAlpacaService service(KeyId, SecretKey);
    service.SetSymbol("AAPL", vantora::test::StandardSymbol("AAPL", FakeAlpacaService::NewYorkToday()));
    const auto caPath = home.Path() / "test-ca.pem";
    std::ofstream(caPath) << service.CertificateAuthority();

    ProgramRun run(home.Path());
    run.Start({"--alpaca-service", service.RestOrigin(), service.StreamOrigin(), caPath.string(),
               "--memory-credentials", KeyId, WrongSecret, "--disclosures-accepted", "--watchlist", "AAPL"});
    std::string title;
    ASSERT_TRUE(WaitForWindow(run.Pid(), title)) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    const auto window = WaitForSettledWindow(run, "##settings");
    ASSERT_TRUE(window);
    const ProgramWindow view(run, *window);
    view.OpenSettings();
    // What the window shows from pressing Test connection until the test failed.
    const auto test = [&] {
        const std::size_t mark = run.OutputMark();
        view.TestConnection();
        EXPECT_TRUE(WaitUntil([&] { return run.PrintedSince(mark, "text shown: Connection test failed"); }, 60s))
            << run.Stderr();
        return run.Stderr().substr(mark);
    };

    // A save releases the client the start built.
    const std::size_t mark = run.OutputMark();
    view.TypeAlpacaKeys(KeyId, WrongSecret);
    view.SaveAlpacaKeys();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return run.PrintedSince(mark, std::string("text shown: ") + SavedText) && run.TextShown("Disconnected");
        },
        60s))
        << run.Stderr();

    // The save's "Disconnected" and its text give way to "Connecting" in one frame (a frame's new texts are
    // printed before the ones it no longer shows).
    const std::string afterSave = test();
    const auto connecting = afterSave.find("\ntext shown: Connecting\n");
    ASSERT_NE(connecting, std::string::npos) << afterSave;
    EXPECT_LT(connecting, afterSave.find(std::string("\ntext gone: ") + SavedText + "\n")) << afterSave;
    EXPECT_EQ(afterSave.find("\ntext shown: Disconnected\n"), std::string::npos) << afterSave;

    const std::string afterFailure = test();
    EXPECT_NE(afterFailure.find("\ntext shown: Connecting\n"), std::string::npos) << afterFailure;
    EXPECT_EQ(afterFailure.find("\ntext shown: Disconnected\n"), std::string::npos) << afterFailure;
    EXPECT_GE(service.RefusedRequests(), 2u);
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

// Seen: new keys typed over saved ones and Save, the keyring refused the save; the form said so, but after
// a switch to another provider and back it said "Credentials saved securely" while the keyring still held
// the old keys. The refusal is shown at every return to the form until the user acts on it.
TEST_F(AlpacaEndToEndTest, ARefusedSaveIsStillShownAfterLeavingTheFormAndComingBack) {
    // The saved keys stream: the form's Save waits while the client connects.
    FakeAlpacaService service(KeyId, SecretKey);
    service.SetSymbol("AAPL", vantora::test::StandardSymbol("AAPL", FakeAlpacaService::NewYorkToday()));
    const auto caPath = home.Path() / "test-ca.pem";
    std::ofstream(caPath) << service.CertificateAuthority();
    const auto refuse = home.Path() / "keyring-refuses";
    std::ofstream(refuse).put('\n');
    ProgramRun run(home.Path());
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--alpaca-service", service.RestOrigin(), service.StreamOrigin(), caPath.string(),
               "--memory-credentials", KeyId, SecretKey, "--watchlist", "AAPL", "--print-shown-texts",
               "--keyring-refuses-writes-at", refuse.string()});
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title, 60s);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    const AlpacaSettings view(run, *window);
    view.Open();
    const std::string saved = "Credentials saved securely";
    view.AwaitText(saved);
    view.TypeKeys("PKNEWKEY0002", "a-new-secret");
    view.Save();
    const std::string refusal =
        "Credentials could not be saved. The Secret Service save failed: the keyring daemon went away";
    view.AwaitText(refusal);

    // The second return comes after the form has shown the refusal on a return once.
    for (const char* visit : {"first return", "second return"}) {
        SCOPED_TRACE(visit);
        const std::size_t away = run.OutputMark();
        view.LeaveAndComeBack();
        // The form's read has ended once it shows either.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return run.PrintedSince(away, "text shown: " + refusal) ||
                       run.PrintedSince(away, "text shown: " + saved);
            },
            60s))
            << run.Stderr().substr(away);
        view.AwaitFrames();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(run.TextShown(refusal)) << run.Stderr().substr(away);
        EXPECT_FALSE(run.PrintedSince(away, "text shown: " + saved)) << run.Stderr().substr(away);
    }

    // Typing on the form is the user's next act: the refusal goes.
    view.FillFromCentre("##alpaca key id", 319, -171, "PKNEWKEY0003");
    view.AwaitTextGone(refusal);
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

}  // namespace
