/*
 * Drives ShellLoop with fake market-data providers, a fake settings file system and a real
 * MainWindowView in an ImGui harness, and checks what the view's settings and state show after
 * each step. FakeProviders stands behind the Alpaca, IBKR and Schwab doors and keeps a record of
 * every client it builds; each FakeClient records the symbol lists it receives and whether it was
 * stopped, and publishes snapshots the test writes. Start builds the loop, its initial provider
 * and then the view; tests then hand UiCommands to CarryOut and call PollProviders after each
 * Publish so the snapshot reaches the view. Start and CarryOut wait with SettleKeyringCalls until
 * keyring results have reached the view.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KeyringSettle.h"
#include "ShellSignInFakes.h"
#include "app/FakeSettingsFileSystem.h"
#include "app/FakeShellWindow.h"
#include "app/SettingsFile.h"
#include "broker/schwab/SchwabAuthorizationCoordinator.h"
#include "broker/schwab/SchwabTokenSet.h"
#include "platform/linux/speech/LinuxSpeechWaitSet.h"
#include "shell/ShellLoop.h"
#include "speech/FakeSpeechEngines.h"
#include "speech/SpeechService.h"
#include "speech/SpeechTestRequests.h"
#include "support/ImGuiHarness.h"
#include "ui/CommandBarWatchlist.h"
#include "ui/MainWindowView.h"
#include "ui/MainWindowViewState.h"
#include "ui/SchwabCallbackUrl.h"

using vantora::broker::ConnectionStateConnecting;
using vantora::broker::ConnectionStateDisconnected;
using vantora::broker::ConnectionStateError;
using vantora::broker::ConnectionStateLive;
using vantora::broker::ConnectionStateNotConfigured;
using vantora::broker::MarketDataSnapshot;
using vantora::broker::Quote;

namespace {

// A provider client whose published snapshot the test sets.
class FakeClient final : public vantora::broker::MarketDataClient {
public:
    // Held through a shared_ptr so the test can still read what a client received after the loop
    // has destroyed it.
    struct Record {
        std::vector<std::vector<std::string>> symbolLists;
        bool stopped = false;
    };

    explicit FakeClient(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    // Each call appends a list, so symbolLists.size() counts subscriptions.
    void SetSymbols(std::vector<std::string> symbols) override { record_->symbolLists.push_back(std::move(symbols)); }
    void Stop() override { record_->stopped = true; }
    // Each Publish bumps the version, so a poll with the last version seen gets one snapshot per
    // Publish and false in between.
    bool TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) override {
        if (published_.version == knownVersion) {
            return false;
        }
        snapshot = published_;
        return true;
    }
    // Replaces the whole snapshot: quotes or a message not passed are cleared, and retryAt falls
    // back to none.
    void Publish(vantora::broker::ConnectionState state, std::vector<Quote> quotes, std::string message,
                 std::optional<std::chrono::steady_clock::time_point> retryAt = std::nullopt) {
        published_.state = state;
        published_.quotes = std::move(quotes);
        published_.message = std::move(message);
        published_.retryAt = retryAt;
        ++published_.version;
    }

private:
    std::shared_ptr<Record> record_;
    // A client starts Disconnected with no quotes, the snapshot it shows before anything is
    // published.
    MarketDataSnapshot published_{ConnectionStateDisconnected, {}, {}, 1, {}};
};

// One fake behind both doors, so a test sees every client the loop built, whatever its provider.
class FakeProviders final : public AlpacaShellDoor, public IbkrShellDoor, public SchwabShellDoor {
public:
    // Status values as the tests use them: 0 for a usable saved configuration, 1 for nothing saved
    // (the default here) and 2 for a failed read that is logged.
    int schwabLoadResult = 1;
    bool schwabAuthorized = false;  // the saved configuration holds a usable refresh token
    int alpacaLoadResult = 1;
    // Only picks the feed put into the loaded credentials.
    bool sip = false;
    // Keeps every client's record alive past the client, in build order.
    std::vector<std::shared_ptr<FakeClient::Record>> created;
    // Raw pointers for publishing; each is valid only while the loop still owns that client.
    std::vector<FakeClient*> clients;
    std::vector<std::string> errors;

    // The credentials are empty apart from the feed; the status alone decides whether the loop
    // builds a client.
    AlpacaCredentialsRead LoadCredentials() override {
        AlpacaCredentialsRead read;
        read.status = alpacaLoadResult;
        read.credentials.feed = sip ? vantora::broker::AlpacaFeedSip : vantora::broker::AlpacaFeedIex;
        return read;
    }
    KeyringWrite SaveCredentials(const vantora::broker::AlpacaCredentials&) override { return {}; }
    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        const vantora::broker::AlpacaCredentials&) override {
        return Make();
    }
    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        const vantora::broker::IbkrConnectionSettings& settings) override {
        // A nonzero validation result gives no client; the provider-switch test sets port 70000 to
        // take this path.
        if (vantora::broker::ValidateIbkrConnectionSettings(settings) != 0) {
            return nullptr;
        }
        return Make();
    }
    SchwabConfigurationRead LoadConfiguration() override {
        SchwabConfigurationRead read;
        read.status = schwabLoadResult;
        return read;
    }
    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(vantora::broker::SchwabCredentials,
                                                                      vantora::broker::SchwabTokenSet) override {
        // No client without a usable authorization, so Schwab stays inactive unless a test sets
        // schwabAuthorized.
        return schwabAuthorized ? Make() : nullptr;
    }
    // Joined as "stage: message", the form the tests compare; the middle argument is dropped.
    void LogError(std::string_view stage, std::string_view, std::string_view message) override {
        errors.push_back(std::string(stage) + ": " + std::string(message));
    }
    // The browser sign-in is not driven here (see the sign-in tests): a coordinator that never starts.
    KeyringWrite SaveConfiguration(const vantora::broker::SchwabCredentials&, std::uint64_t) override { return {}; }
    KeyringWrite DeleteCredentials() override { return {true, {}}; }
    vantora::broker::SchwabAuthorizationCoordinator& Coordinator() override { return coordinator_; }
    // Opening a browser fails every time here.
    BrowserLaunchResult OpenInBrowser(std::string_view, std::uint64_t&, std::string&) override {
        return BrowserLaunchResult::LaunchFailed;
    }
    bool TakeLaunchOutcome(BrowserLaunchOutcome&) override { return false; }
    // A fixed clock, so anything derived from the current time is the same in every run.
    std::int64_t CurrentUnixSeconds() override { return 1700000000; }
    void LogInfo(std::string_view, std::string_view, std::string_view) override {}

private:
    vantora::broker::SchwabAuthorizationCoordinator coordinator_{nullptr, nullptr, nullptr, nullptr};

    // Appends a fresh record to created and the client to clients, so back() of either is the
    // newest client.
    std::unique_ptr<vantora::broker::MarketDataClient> Make() {
        created.push_back(std::make_shared<FakeClient::Record>());
        auto client = std::make_unique<FakeClient>(created.back());
        clients.push_back(client.get());
        return client;
    }
};

// Goes through SetTickerInput and AddTicker for each symbol, the same path as typing a ticker; an
// empty list gives an empty watchlist.
ApplicationSettings AcceptedWith(std::initializer_list<std::string> symbols) {
    ApplicationSettings settings;
    settings.consentFlag1 = settings.consentFlag2 = true;
    settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
    for (const auto& symbol : symbols) {
        SetTickerInput(settings, symbol);
        AddTicker(settings);
    }
    return settings;
}

class ShellLoopTest : public ::testing::Test {
protected:
    ImGuiHarness harness;
    std::shared_ptr<FakeProviders> fake = std::make_shared<FakeProviders>();
    FakeProviders& providers = *fake;
    // The same fake serves as all three doors; the fourth member stays null.
    ShellProviders doors{fake, fake, fake, nullptr};
    FakeSettingsFileSystem files;
    std::unique_ptr<MainWindowView> view;
    std::unique_ptr<ShellLoop> loop;
    BrowserAuthorizationHandoff* handoff = nullptr;  // none: a sign-in stops at its return channel
    ShellWindow* window = nullptr;                   // none unless a test sets one

    // Resets any earlier loop first, so a test can call Start again with the same fakes, whose
    // created and clients lists keep growing. ConstructInitialProvider must run before the view is
    // built, because the settings are then moved into the view.
    void Start(ApplicationSettings settings) {
        loop.reset();
        ShellLoopDependencies dependencies;
        dependencies.providers = &doors;
        dependencies.settingsFiles = &files;
        dependencies.handoff = handoff;
        dependencies.window = window;
        loop = std::make_unique<ShellLoop>(dependencies);
        loop->ConstructInitialProvider(settings);
        view = std::make_unique<MainWindowView>(harness.Fonts(), IconAtlasViews{}, std::move(settings),
                                                std::vector<vantora::speech::VoiceTableEntry>{}, nullptr, nullptr);
        loop->InitializeView(*view);
        SettleKeyringCalls(*loop);
    }
    // Valid only after Start, since both read the view.
    ApplicationSettings& Settings() { return view->Settings(); }
    MainWindowView::Implementation& State() { return view->State(); }
    // Carries out the requests and waits until their keyring calls' results have reached the view.
    void CarryOut(UiCommands commands) {
        // A fatal failure here returns only from this helper, not from the calling test.
        ASSERT_TRUE(loop->CarryOut(std::move(commands)));
        SettleKeyringCalls(*loop);
    }
};

TEST_F(ShellLoopTest, ConnectionTestThatGoesLiveBecomesTheActiveProvider) {
    // A usable saved key before Start, so an active client exists before the test.
    providers.alpacaLoadResult = 0;
    Start(AcceptedWith({"AAPL"}));
    ASSERT_TRUE(loop->HasActiveProvider());

    UiCommands commands;
    commands.alpaca = AlpacaAction{AlpacaAction::Test, nullptr};
    CarryOut(std::move(commands));
    // The connection test's client is the newest one; it was subscribed once, to the watchlist.
    FakeClient* test = providers.clients.back();
    ASSERT_EQ(providers.created.back()->symbolLists.size(), 1u);
    EXPECT_EQ(providers.created.back()->symbolLists[0], std::vector<std::string>{"AAPL"});

    Quote quote("AAPL");
    quote[vantora::broker::QuoteField::Last].SetDouble(190.5);
    test->Publish(ConnectionStateLive, {quote}, {});
    ASSERT_TRUE(loop->PollProviders());

    EXPECT_TRUE(providers.created.front()->stopped);  // the former active client
    EXPECT_FALSE(providers.created.back()->stopped);
    EXPECT_EQ(Settings().connectionState, ConnectionStateLive);
    EXPECT_EQ(State().alpacaStatusText, "Connection verified");
    EXPECT_FALSE(State().alpacaError);
    EXPECT_DOUBLE_EQ(Settings().watchlist[0].quote[vantora::broker::QuoteField::Last].AsDouble(), 190.5);
}

// The load status is still 1 at Start, so no client is built; it turns 0 afterwards so the test
// finds saved keys.
TEST_F(ShellLoopTest, FailedConnectionTestWithoutActiveProviderShowsTheDefaultText) {
    Start(AcceptedWith({"AAPL"}));
    ASSERT_FALSE(loop->HasActiveProvider());
    providers.alpacaLoadResult = 0;

    UiCommands commands;
    commands.alpaca = AlpacaAction{AlpacaAction::Test, nullptr};
    CarryOut(std::move(commands));
    // Until the test client publishes, the status shows the test itself.
    EXPECT_EQ(Settings().connectionState, ConnectionStateConnecting);
    EXPECT_EQ(Settings().statusText, "Testing Alpaca connection");

    // An error snapshot ends the test: its client is stopped and the form marks an error.
    providers.clients.back()->Publish(ConnectionStateError, {Quote("AAPL")}, {});
    ASSERT_TRUE(loop->PollProviders());
    EXPECT_TRUE(providers.created.back()->stopped);
    EXPECT_EQ(Settings().connectionState, ConnectionStateError);
    EXPECT_EQ(Settings().statusText, "Alpaca credential validation failed");
    EXPECT_EQ(State().alpacaStatusText, "Connection test failed");
    EXPECT_TRUE(State().alpacaError);
}

TEST_F(ShellLoopTest, ARetryCountsDownForTheActiveClientAndFailsAConnectionTest) {
    const std::string failure = "Connecting to the Alpaca WebSocket failed with system error 111 (connection refused)";
    // 30 s ahead, so the countdown would still be running when checked.
    const auto retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Start(AcceptedWith({"AAPL"}));
    providers.alpacaLoadResult = 0;
    UiCommands commands;
    commands.alpaca = AlpacaAction{AlpacaAction::Test, nullptr};
    CarryOut(std::move(commands));

    // A test answers at its first failure: the client is released, so nothing would try again.
    providers.clients.back()->Publish(ConnectionStateConnecting, {Quote("AAPL")}, failure, retryAt);
    ASSERT_TRUE(loop->PollProviders());
    EXPECT_TRUE(providers.created.back()->stopped);
    EXPECT_EQ(Settings().connectionState, ConnectionStateError);
    EXPECT_EQ(Settings().statusText, failure);
    EXPECT_EQ(State().alpacaStatusText, "Connection test failed");
    // The released test client leaves no status-line change to wait for.
    EXPECT_FALSE(NextStatusLineChange(*view, std::chrono::steady_clock::now()));

    // A test that goes live becomes the active client, whose retry is shown as a wait with its countdown.
    commands = {};
    commands.alpaca = AlpacaAction{AlpacaAction::Test, nullptr};
    CarryOut(std::move(commands));
    providers.clients.back()->Publish(ConnectionStateLive, {Quote("AAPL")}, {});
    ASSERT_TRUE(loop->PollProviders());
    ASSERT_TRUE(loop->HasActiveProvider());
    // The same failure from the now active client is kept as Connecting, not turned into an error.
    providers.clients.back()->Publish(ConnectionStateConnecting, {Quote("AAPL")}, failure, retryAt);
    ASSERT_TRUE(loop->PollProviders());
    EXPECT_EQ(Settings().connectionState, ConnectionStateConnecting);
    EXPECT_EQ(Settings().statusText, failure);
    // The active client's retry gives the status line a later change, its countdown.
    EXPECT_TRUE(NextStatusLineChange(*view, std::chrono::steady_clock::now()));
}

TEST_F(ShellLoopTest, TestingNeedsATickerAndSavedCredentials) {
    // An empty watchlist stops the test before any credentials are read or a client is built.
    Start(AcceptedWith({}));
    UiCommands commands;
    commands.alpaca = AlpacaAction{AlpacaAction::Test, nullptr};
    CarryOut(std::move(commands));
    EXPECT_EQ(State().alpacaStatusText, "Add a ticker before testing");
    EXPECT_TRUE(providers.created.empty());

    Start(AcceptedWith({"MSFT"}));
    // Set after Start, so only the test's own load fails; that failure is also logged.
    providers.alpacaLoadResult = 2;
    commands = {};
    commands.alpaca = AlpacaAction{AlpacaAction::Test, nullptr};
    CarryOut(std::move(commands));
    EXPECT_EQ(State().alpacaStatusText, "Saved credentials are unavailable");
    EXPECT_TRUE(providers.created.empty());
    ASSERT_FALSE(providers.errors.empty());
    EXPECT_EQ(providers.errors.back(), "credential_load: saved credentials are invalid or inaccessible");
}

TEST_F(ShellLoopTest, SymbolListReachesTheClientAndAnEmptyListShowsDisconnected) {
    providers.alpacaLoadResult = 0;
    Start(AcceptedWith({"AAPL", "MSFT"}));
    UiCommands commands;
    commands.symbols = std::vector<std::string>{"AAPL", "MSFT"};
    CarryOut(std::move(commands));
    ASSERT_FALSE(providers.created.back()->symbolLists.empty());
    EXPECT_EQ(providers.created.back()->symbolLists.back().size(), 2u);
    EXPECT_EQ(Settings().connectionState, ConnectionStateConnecting);

    // The watchlist is emptied as well as the symbol list sent to the client.
    Settings().watchlist.clear();
    commands = {};
    // An empty list still reaches the client; the status is then Disconnected with no text.
    commands.symbols = std::vector<std::string>{};
    CarryOut(std::move(commands));
    EXPECT_TRUE(providers.created.back()->symbolLists.back().empty());
    EXPECT_EQ(Settings().connectionState, ConnectionStateDisconnected);
    EXPECT_EQ(Settings().statusText, "");
}

TEST_F(ShellLoopTest, ProviderSwitchBuildsTheNewProviderOrSaysWhatIsMissing) {
    providers.alpacaLoadResult = 0;
    Start(AcceptedWith({"AAPL"}));

    Settings().brokerProvider = BrokerProvider::InteractiveBrokers;
    // Out of the port range, so the IBKR door builds no client and the old client is stopped
    // without a replacement.
    Settings().ibkrConnection.port = 70000;
    UiCommands commands;
    commands.providerSwitch = true;
    commands.provider = BrokerProvider::InteractiveBrokers;
    CarryOut(std::move(commands));
    EXPECT_TRUE(providers.created.front()->stopped);
    EXPECT_FALSE(loop->HasActiveProvider());
    EXPECT_EQ(Settings().connectionState, ConnectionStateNotConfigured);
    EXPECT_EQ(Settings().statusText, "Enter IB Gateway connection settings");

    // Back on Alpaca with a usable key: a new client subscribed to the watchlist.
    Settings().brokerProvider = BrokerProvider::Alpaca;
    commands = {};
    commands.providerSwitch = true;
    CarryOut(std::move(commands));
    ASSERT_TRUE(loop->HasActiveProvider());
    EXPECT_EQ(providers.created.back()->symbolLists.back(), std::vector<std::string>{"AAPL"});
    EXPECT_EQ(Settings().connectionState, ConnectionStateConnecting);

    // With nothing saved, the same switch leaves no active provider.
    providers.alpacaLoadResult = 1;
    commands = {};
    commands.providerSwitch = true;
    CarryOut(std::move(commands));
    EXPECT_FALSE(loop->HasActiveProvider());
    EXPECT_EQ(Settings().connectionState, ConnectionStateNotConfigured);
}

TEST_F(ShellLoopTest, NothingIsSubscribedBeforeTheDisclosuresAreAccepted) {
    providers.alpacaLoadResult = 0;
    ApplicationSettings settings = AcceptedWith({"AAPL"});
    // Clearing one of the two consent flags is enough to keep every client unsubscribed.
    settings.consentFlag2 = false;
    Start(std::move(settings));
    UiCommands commands;
    commands.providerSwitch = true;
    CarryOut(std::move(commands));
    // Covers each client built, whether by Start or by the switch.
    for (const auto& record : providers.created) {
        EXPECT_TRUE(record->symbolLists.empty());
    }
}

// A full disk or a read-only folder keeps the program running: the failure is shown, the change
// stays in memory and the next change saves it.
TEST_F(ShellLoopTest, AFailedSettingsSaveIsShownAndTheNextChangeSavesAgain) {
    Start(AcceptedWith({}));
    // Makes writing the settings file fail.
    files.failingStep = FakeSettingsFileSystem::Step::Write;
    Settings().theme = ColorTheme::Light;
    UiCommands commands;
    commands.settingsChanged = true;
    // CarryOut still returns true: a failed save does not stop the loop.
    EXPECT_TRUE(loop->CarryOut(std::move(commands)));
    // Nothing was written, yet the Light theme stays in memory.
    EXPECT_TRUE(files.files.empty());
    EXPECT_NE(State().settingsSaveError.find("Settings could not be saved in "), std::string::npos);
    EXPECT_EQ(Settings().theme, ColorTheme::Light);

    // No new change is made; the settingsChanged flag alone saves the Light theme kept in memory.
    files.failingStep = FakeSettingsFileSystem::Step::None;
    commands = {};
    commands.settingsChanged = true;
    EXPECT_TRUE(loop->CarryOut(std::move(commands)));
    ASSERT_EQ(files.files.size(), 1u);
    ApplicationSettings saved;
    ASSERT_EQ(ParseSettingsText(files.files.begin()->second, saved), 0);
    EXPECT_EQ(saved.theme, ColorTheme::Light);
    EXPECT_TRUE(State().settingsSaveError.empty());
}

// The speech worker wakes the loop when a voice could not speak. The pass it wakes must show that
// before its frame; taken after the frame, it stayed off the screen until something else drew.
// No frame follows the quit's own pass: the window's last place reaches the workspace at the quit, both
// places in the full view, the strip's own one in the strip. A profile's geometry asked for in that pass
// never reached the window, and stays.
TEST_F(ShellLoopTest, AQuitTakesTheWindowsPlaceUnlessAGeometryIsStillAsked) {
    // Three bounds: the saved full view, the saved strip and where the window now is.
    constexpr WindowBounds Full{300, 200, 1200, 800, false};
    constexpr WindowBounds Strip{300, 200, 1200, 160, false};
    constexpr WindowBounds Moved{500, 640, 1400, 160, false};
    struct Case {
        const char* name;
        ViewMode mode;
        bool geometryAsked;
        WindowBounds current;
        WindowBounds full;
    };
    // Full view: the window's place fills both current and full bounds. Strip: only the current
    // bounds move, full stays Full. Geometry asked: nothing is taken, so current stays the saved
    // Strip.
    const Case cases[] = {
        {"full view", ViewMode::Full, false, Moved, Moved},
        {"strip", ViewMode::Strip, false, Moved, Full},
        {"a profile's geometry asked", ViewMode::Strip, true, Strip, Full},
    };
    FakeShellWindow moved;
    window = &moved;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Reset for each case, since each Start builds a new loop over the same window.
        moved.normal = Moved;
        ApplicationSettings settings = AcceptedWith({});
        settings.placementLoaded = true;
        settings.viewMode = each.mode;
        settings.currentBounds = each.mode == ViewMode::Strip ? Strip : Full;
        settings.fullViewBounds = Full;
        Start(std::move(settings));
        UiCommands pending;
        pending.applyGeometry = each.geometryAsked;
        pending.geometry = Strip;
        // pending.geometry is read only when applyGeometry is set.
        loop->TakeWindowPlacementAtQuit(pending);
        EXPECT_EQ(Settings().currentBounds, each.current);
        EXPECT_EQ(Settings().fullViewBounds, each.full);
    }
    // Destroys the loop while moved, whose address it was given, still exists; the fixture would
    // otherwise destroy it after moved is gone.
    loop.reset();
}

TEST_F(ShellLoopTest, AVoiceThatCouldNotSpeakIsShownByThePollBeforeTheFrame) {
    using namespace vantora::speech;
    namespace fakes = vantora::speech::testing;
    fakes::FakePlayback systemPlayback;
    fakes::FakePlayback kokoroPlayback;
    // Finishes at once and marks itself failed as it starts, so the first Kokoro utterance fails.
    kokoroPlayback.finishAtOnce = true;
    kokoroPlayback.onStart = [&] { kokoroPlayback.failed = true; };
    // Atomic because voiceFailed is called from the speech worker while this thread waits.
    std::atomic<int> notices{0};
    SpeechServiceDependencies speechDependencies;
    // A real Linux wait set, so the worker really runs and wakes.
    speechDependencies.createWaitSet = []() -> std::unique_ptr<SpeechWaitSet> {
        return vantora::platform::linux::LinuxSpeechWaitSet::Create();
    };
    speechDependencies.createSystemVoice = [&]() -> std::unique_ptr<SystemSpeechVoice> {
        return std::make_unique<fakes::FakeSystemVoice>(systemPlayback);
    };
    speechDependencies.createKokoroVoice = [&]() -> std::unique_ptr<KokoroSpeechVoice> {
        return std::make_unique<fakes::FakeKokoroVoice>(kokoroPlayback);
    };
    // Steady-clock time since its epoch, in nanoseconds.
    speechDependencies.steadyNow = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    speechDependencies.composer = fakes::SymbolComposer();
    speechDependencies.voiceFailed = [&] { ++notices; };
    SpeechService speech(std::move(speechDependencies));
    ASSERT_TRUE(speech.Start());

    providers.alpacaLoadResult = 0;
    ApplicationSettings settings = AcceptedWith({});
    // A Kokoro voice, the one that fails; spokenFields[0] makes the Last price spoken.
    settings.voiceId = "kokoro:af_heart";
    settings.spokenFields[0].speak = true;  // Last
    SetTickerInput(settings, "AAPL");
    AddTicker(settings);
    Start(std::move(settings));
    loop->SetSpeechService(&speech);
    Quote quote("AAPL");
    quote[vantora::broker::QuoteField::Last].SetDouble(190.5);
    // A live quote with a Last price gives the speech service something to say.
    providers.clients.back()->Publish(ConnectionStateLive, {quote}, {});
    ASSERT_TRUE(loop->PollProviders());
    ASSERT_TRUE(loop->UpdateSpeechRequests());

    // Waits up to 10 s, checking each millisecond, for the worker to report the failed voice.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (notices.load() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(notices.load(), 0);
    ASSERT_TRUE(loop->UpdateSpeechRequests());  // leaves the report to the poll
    // The first poll reports the failure and falls back to the system voice.
    EXPECT_TRUE(loop->PollVoiceFailure());
    EXPECT_EQ(State().speechStatusText, std::string(SpeechEngineStoppedText) + " the voice files are broken");
    EXPECT_EQ(Settings().voiceId, "");  // the system voice, saved
    // A second poll finds nothing: each failure is reported once.
    EXPECT_FALSE(loop->PollVoiceFailure());
    // Detaches the service from the loop before stopping it.
    loop->SetSpeechService(nullptr);
    speech.Stop();
}

}  // namespace

namespace {

// Accepted settings with Charles Schwab as the chosen provider.
ApplicationSettings SchwabWith(std::initializer_list<std::string> symbols) {
    ApplicationSettings settings = AcceptedWith(symbols);
    settings.brokerProvider = BrokerProvider::CharlesSchwab;
    return settings;
}

TEST_F(ShellLoopTest, SchwabStartsFromItsSavedAuthorizationAndIsReleasedWhenItLosesIt) {
    // A usable configuration and authorization, so Start builds a Schwab client at once.
    providers.schwabLoadResult = 0;
    providers.schwabAuthorized = true;
    Start(SchwabWith({"AAPL"}));
    ASSERT_TRUE(loop->HasActiveProvider());
    EXPECT_EQ(Settings().connectionState, ConnectionStateConnecting);
    EXPECT_EQ(State().schwabSignInState, SchwabSignInState::SignedIn);
    EXPECT_EQ(State().schwabStatusText, "Saved Schwab authorization is ready");
    ASSERT_EQ(providers.created.back()->symbolLists.size(), 1u);
    EXPECT_EQ(providers.created.back()->symbolLists.back(), std::vector<std::string>{"AAPL"});

    // A client that needs a new sign-in says so with state 0; an empty message gets the default text.
    providers.clients.back()->Publish(ConnectionStateNotConfigured, {Quote("AAPL")}, {});
    ASSERT_TRUE(loop->PollProviders());
    EXPECT_FALSE(loop->HasActiveProvider());
    EXPECT_TRUE(providers.created.back()->stopped);
    EXPECT_EQ(Settings().connectionState, ConnectionStateNotConfigured);
    EXPECT_EQ(Settings().statusText, "Charles Schwab sign-in is required");
    EXPECT_EQ(State().schwabStatusText, "Charles Schwab sign-in is required");

    // Retry builds the client again from what is saved.
    UiCommands commands;
    // Retry reloads the saved configuration and builds a new client, subscribed once.
    commands.schwab = SchwabAction{SchwabAction::Retry, false, nullptr};
    CarryOut(std::move(commands));
    ASSERT_TRUE(loop->HasActiveProvider());
    EXPECT_EQ(State().schwabStatusText, "Retrying Schwab connection");
    ASSERT_EQ(providers.created.back()->symbolLists.size(), 1u);
    EXPECT_EQ(providers.created.back()->symbolLists.back(), std::vector<std::string>{"AAPL"});
}

// Seen: the saved authorization dead, the keyring refused the configuration of a sign-in with a new key, and
// the refusal reached the loop while the Alpaca form was on screen. Back on Schwab, the form showed it beside
// "Signed in" while the client restarted from the old configuration, and then that client's "sign-in is
// required" put the ready configuration in its place. The failed sign-in and its refusal stay.
TEST_F(ShellLoopTest, ARefusedSchwabSaveOutlastsWhatTheRestartedClientAnswers) {
    // With a return channel, the sign-in goes on past it to the saving step.
    FakeHandoff channel;
    handoff = &channel;
    providers.schwabLoadResult = 0;
    providers.schwabAuthorized = true;  // by its saved expiry
    Start(SchwabWith({"AAPL"}));
    // The saved client says it needs a new sign-in and is released.
    providers.clients.back()->Publish(ConnectionStateNotConfigured, {Quote("AAPL")}, {});
    ASSERT_TRUE(loop->PollProviders());

    // The fake keyring refuses every save; this one answers only once Alpaca is on screen.
    auto typed = std::make_shared<vantora::broker::SchwabCredentials>();
    typed->appKey.assign("NEWKEY");
    typed->appSecret.assign("NEWSECRET");
    typed->callbackUrl.assign(BuiltInSchwabCallbackUrl);
    UiCommands signIn;
    // A sign-in with newly typed credentials, whose save the keyring refuses.
    signIn.schwab = SchwabAction{SchwabAction::SignIn, false, typed};
    ASSERT_TRUE(loop->CarryOut(std::move(signIn)));
    // Switches to Alpaca and back to Schwab, each switch settled by CarryOut.
    for (const BrokerProvider provider : {BrokerProvider::Alpaca, BrokerProvider::CharlesSchwab}) {
        Settings().brokerProvider = provider;
        UiCommands commands;
        commands.providerSwitch = true;
        commands.provider = provider;
        CarryOut(std::move(commands));
    }
    const std::string refusal = "Schwab application credentials could not be saved";
    // The saved authorization still builds a client on the way back.
    ASSERT_TRUE(loop->HasActiveProvider());  // the old configuration, restarted
    EXPECT_EQ(State().schwabSignInState, SchwabSignInState::SignInFailed);
    EXPECT_EQ(State().schwabStatusText, refusal);

    // The restarted client also asks for a sign-in; the form keeps the refusal instead of showing
    // the saved configuration as ready.
    providers.clients.back()->Publish(ConnectionStateNotConfigured, {Quote("AAPL")}, {});
    ASSERT_TRUE(loop->PollProviders());
    EXPECT_EQ(Settings().statusText, "Charles Schwab sign-in is required");
    EXPECT_EQ(State().schwabSignInState, SchwabSignInState::SignInFailed);
    EXPECT_EQ(State().schwabStatusText, refusal);
    // The old configuration is still marked saved.
    EXPECT_TRUE(State().schwabConfigurationSaved);
}

TEST_F(ShellLoopTest, SwitchingToSchwabShowsWhatTheSavedConfigurationAllows) {
    struct Case {
        int load;
        bool authorized;
        vantora::broker::ConnectionState state;
        const char* text;
        SchwabSignInState form;
        const char* formText;
    };
    // Each row: load status, authorization, expected connection state and status text, then the
    // form's state and text.
    const Case cases[] = {
        {1, false, ConnectionStateNotConfigured, "Enter your Schwab application credentials", SchwabSignInState::Idle,
         "Enter your Schwab application credentials"},
        {0, false, ConnectionStateNotConfigured, "Saved configuration is ready", SchwabSignInState::Idle,
         "Saved configuration is ready"},
        {2, false, ConnectionStateError, "Saved Schwab credentials are invalid or inaccessible",
         SchwabSignInState::SignInFailed, "Saved credentials are invalid or inaccessible"},
        {0, true, ConnectionStateConnecting, "", SchwabSignInState::SignedIn, "Saved Schwab authorization is ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        providers.schwabLoadResult = c.load;
        providers.schwabAuthorized = c.authorized;
        providers.errors.clear();
        Start(AcceptedWith({"AAPL"}));
        Settings().brokerProvider = BrokerProvider::CharlesSchwab;
        UiCommands commands;
        commands.providerSwitch = true;
        CarryOut(std::move(commands));
        EXPECT_EQ(loop->HasActiveProvider(), c.authorized);
        EXPECT_EQ(Settings().connectionState, c.state);
        EXPECT_EQ(Settings().statusText, c.text);
        EXPECT_EQ(State().schwabSignInState, c.form);
        EXPECT_EQ(State().schwabStatusText, c.formText);
        // Only a failed read (status 2) logs an error.
        EXPECT_EQ(providers.errors.size(), c.load == 2 ? 1u : 0u);
    }
}

// Seen: with saved keys the status bar showed "Disconnected" for a frame between the keyring read and
// "Connecting": the new client's first snapshot, published before it was subscribed, replaced what the
// read had shown. The client here publishes nothing more, as a worker that has not started yet.
TEST_F(ShellLoopTest, WithSavedKeysTheStartGoesFromReadingToConnecting) {
    providers.alpacaLoadResult = 0;
    providers.schwabLoadResult = 0;
    providers.schwabAuthorized = true;
    for (const BrokerProvider provider : {BrokerProvider::Alpaca, BrokerProvider::CharlesSchwab}) {
        for (const bool switched : {false, true}) {
            SCOPED_TRACE(std::string(provider == BrokerProvider::Alpaca ? "Alpaca" : "Schwab") +
                         (switched ? " after a switch" : " at the start"));
            ApplicationSettings settings = AcceptedWith({"AAPL"});
            // A switched run starts on Interactive Brokers and then switches to the provider under
            // test.
            settings.brokerProvider = switched ? BrokerProvider::InteractiveBrokers : provider;
            Start(std::move(settings));
            if (switched) {
                Settings().brokerProvider = provider;
                UiCommands commands;
                commands.providerSwitch = true;
                CarryOut(std::move(commands));
            }
            ASSERT_TRUE(loop->HasActiveProvider());
            // Subscribed once, whether built at Start or by the switch.
            ASSERT_EQ(providers.created.back()->symbolLists.size(), 1u);
            // A poll before the client has published anything must keep Connecting.
            loop->PollProviders();
            EXPECT_EQ(Settings().connectionState, ConnectionStateConnecting);

            providers.clients.back()->Publish(ConnectionStateLive, {Quote("AAPL")}, {});
            ASSERT_TRUE(loop->PollProviders());
            EXPECT_EQ(Settings().connectionState, ConnectionStateLive);
        }
    }
}

// Seen: a connection test without an active client (keys just saved, or after a failed test) showed
// "Disconnected" for a frame after "Testing Alpaca connection": the test client's first snapshot,
// published before it was subscribed. What it publishes after its subscription is shown, a drop too.
TEST_F(ShellLoopTest, AConnectionTestWithoutActiveClientGoesFromTestingToItsOwnStates) {
    Start(AcceptedWith({"AAPL"}));
    ASSERT_FALSE(loop->HasActiveProvider());
    providers.alpacaLoadResult = 0;  // the keys were saved since
    // Starts a connection test and checks it shows as testing; fatal failures inside return only
    // from this lambda.
    const auto test = [&] {
        UiCommands commands;
        commands.alpaca = AlpacaAction{AlpacaAction::Test, nullptr};
        CarryOut(std::move(commands));
        ASSERT_EQ(providers.created.back()->symbolLists.size(), 1u);
        loop->PollProviders();
        EXPECT_EQ(Settings().connectionState, ConnectionStateConnecting);
        EXPECT_EQ(Settings().statusText, "Testing Alpaca connection");
    };

    {
        SCOPED_TRACE("after the keys were saved");
        test();
        providers.clients.back()->Publish(ConnectionStateConnecting, {Quote("AAPL")}, "Connecting to Alpaca");
        ASSERT_TRUE(loop->PollProviders());
        EXPECT_EQ(Settings().statusText, "Connecting to Alpaca");
        providers.clients.back()->Publish(ConnectionStateError, {Quote("AAPL")}, "Authentication failed");
        ASSERT_TRUE(loop->PollProviders());
        EXPECT_EQ(Settings().connectionState, ConnectionStateError);
        // The error releases the test client, leaving no active provider for the next run.
        ASSERT_FALSE(loop->HasActiveProvider());
    }
    {
        SCOPED_TRACE("after a failed test");
        test();
        providers.clients.back()->Publish(ConnectionStateDisconnected, {Quote("AAPL")}, {});
        ASSERT_TRUE(loop->PollProviders());
        EXPECT_EQ(Settings().connectionState, ConnectionStateDisconnected);
        // Going live makes the test client the active provider, even after the earlier drop.
        providers.clients.back()->Publish(ConnectionStateLive, {Quote("AAPL")}, {});
        ASSERT_TRUE(loop->PollProviders());
        EXPECT_EQ(Settings().connectionState, ConnectionStateLive);
        EXPECT_TRUE(loop->HasActiveProvider());
    }
}

}  // namespace
