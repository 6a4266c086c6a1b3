// The keyring calls the forms ask for, through the store-backed provider doors over a store in memory
// that can hold its calls as a hung keyring does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KeyringSettle.h"
#include "ShellSignInFakes.h"
#include "app/FakeSettingsFileSystem.h"
#include "app/SignOutRecord.h"
#include "broker/alpaca/AlpacaCredentialStore.h"
#include "broker/schwab/SchwabCredentialStore.h"
#include "broker/schwab/SchwabMarketDataClient.h"
#include "broker/schwab/SchwabSignInFakes.h"
#include "shell/ShellLoop.h"
#include "shell/ShellProvidersFactory.h"
#include "support/MemoryCredentialStore.h"
#include "support/RecordingSink.h"
#include "ui/MainWindowViewState.h"
#include "ui/PanelTestFixture.h"
#include "ui/SchwabCallbackUrl.h"

namespace {

namespace broker = vantora::broker;

constexpr const char* NoKeyring = "No keyring is reachable: no D-Bus session bus";

// Schwab as far as a client's first token refresh, which rotates the refresh token, or a sign-in's code
// exchange, which issues one; nothing else answers.
class RotatingTokenEndpoint final : public broker::SchwabHttpTransport {
public:
    explicit RotatingTokenEndpoint(std::string refreshToken = "ROTATED", int expiresIn = 1800)
        : body_(R"({"access_token":"ACCESS","refresh_token":")" + refreshToken +
                R"(","token_type":"Bearer","expires_in":)" + std::to_string(expiresIn) + "}") {}
    broker::SchwabHttpSendResult Send(const broker::SchwabHttpRequest& request, broker::SchwabHttpCancellation&,
                                      broker::SchwabHttpResponse& response, std::string& error) override {
        if (!request.url.ends_with("/v1/oauth/token")) {
            error = "No market data in this test";
            return broker::SchwabHttpSendResult::Failed;
        }
        response.status = 200;
        response.body.assign(body_);
        return broker::SchwabHttpSendResult::Response;
    }

private:
    const std::string body_;
};

// A save the saver runs until the test lets it end; a minute at most, so a failed test ends.
class HeldSave final : public broker::SchwabCredentialPersistence {
public:
    bool Save(const broker::SchwabCredentials&) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
        return true;
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return entered_; });
    }
    void Release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// A rotated token's save the sign-out gate has let through, which reaches the keyring late: only once a call
// asked for after it has ended there, or after a second.
class LateSave final : public broker::SchwabCredentialPersistence {
public:
    explicit LateSave(std::shared_ptr<vantora::test::MemoryCredentialStore> store) : store_(std::move(store)) {}
    bool Save(const broker::SchwabCredentials& credentials) override {
        {
            const std::lock_guard lock(mutex_);
            entered_ = true;
            changed_.notify_all();
        }
        store_->WaitForALaterCall(std::chrono::seconds(1));
        std::string error;
        return broker::SaveSchwabCredentials(*store_, credentials, error);
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return entered_; });
    }

private:
    const std::shared_ptr<vantora::test::MemoryCredentialStore> store_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
};

class NoSockets final : public broker::transport::TransportFactory {
public:
    std::unique_ptr<broker::transport::HttpClient> CreateHttpClient() override { return nullptr; }
    std::shared_ptr<broker::transport::MessageWebSocket> CreateMessageWebSocket() override { return nullptr; }
};

class KeyringCallTest : public PanelTest {
protected:
    std::shared_ptr<vantora::test::MemoryCredentialStore> store;
    std::shared_ptr<vantora::test::RecordingSink> sink;
    FakeHandoff handoff;
    RecordingBrowser* browser = nullptr;
    std::unique_ptr<ShellProviders> providers;
    std::unique_ptr<ShellLoop> loop;
    FakeSettingsFileSystem* disk = nullptr;  // where the sign-out is recorded
    std::shared_ptr<SignOutRecord> signOutRecord;
    broker::SchwabMarketDataClientDependencies schwabClient;          // none: no Schwab client is ever built
    std::shared_ptr<broker::SchwabHttpTransport> schwabSignInHttp;    // none: no sign-in's code is exchanged
    std::shared_ptr<broker::SchwabCredentialPersistence> tokenSaves;  // none: the clients save into the store

    void SetUp() override { store = std::make_shared<vantora::test::MemoryCredentialStore>(); }
    MainWindowView::Implementation& State() { return view->State(); }
    void TearDown() override {
        store->Release();
        loop.reset();
    }

    // The loop and the view as start-up leaves them, with AAPL watched and the settings open. A restart
    // keeps what the last start recorded on disk. Unless told not to wait, the start's keyring read has
    // answered.
    void StartLoop(BrokerProvider provider, bool restart = false, bool settle = true) {
        loop.reset();
        if (!restart || !signOutRecord) {
            auto files = std::make_unique<FakeSettingsFileSystem>();
            disk = files.get();
            signOutRecord = std::make_shared<SignOutRecord>(std::move(files), "schwab-sign-out.pending");
        }
        SchwabSignInDependencies signIn;
        signIn.signOutRecord = signOutRecord;
        signIn.http = schwabSignInHttp;
        signIn.tokenSaves = tokenSaves;
        signIn.stateGenerator = std::make_unique<broker::FakeStateGenerator>();
        auto launcher = std::make_unique<RecordingBrowser>();
        browser = launcher.get();
        signIn.browser = std::move(launcher);
        sink = std::make_shared<vantora::test::RecordingSink>();
        providers =
            MakeShellProviders(sink, store, broker::AlpacaClientDependencies{}, schwabClient, std::move(signIn));
        ShellLoopDependencies dependencies;
        dependencies.providers = providers.get();
        dependencies.handoff = &handoff;
        loop = std::make_unique<ShellLoop>(dependencies);
        ApplicationSettings settings = Accepted();
        settings.brokerProvider = provider;
        Watch(settings, {"AAPL"});
        loop->ConstructInitialProvider(settings);
        Start(std::move(settings));
        loop->InitializeView(*view);
        if (settle)
            SettleKeyringCalls(*loop);
        OpenSettings();
    }
    // One pass's requests are carried out and the next pass takes up a pending sign-out. It returns
    // while the keyring still holds the call.
    void Pass(UiCommands commands) {
        ASSERT_TRUE(loop->CarryOut(std::move(commands)));
        loop->PollSchwabSignIn();
    }
    void Act(std::int32_t schwabAction, std::shared_ptr<const broker::SchwabCredentials> credentials = nullptr) {
        UiCommands commands;
        commands.schwab = SchwabAction{schwabAction, false, std::move(credentials)};
        Pass(std::move(commands));
    }

    void SaveAlpaca(const char* keyId = "AKID") {
        std::string error;
        ASSERT_TRUE(broker::SaveAlpacaCredentials(*store, broker::AlpacaCredentials(keyId, "secret", 0), error));
    }
    std::string SavedAlpacaKey() {
        broker::AlpacaCredentials credentials;
        std::string error;
        if (broker::LoadAlpacaCredentials(*store, credentials, error) != broker::AlpacaCredentialsLoaded)
            return {};
        return std::string(credentials.keyId.view());
    }
    void AskAlpaca(std::int32_t action, const char* keyId = nullptr) {
        UiCommands commands;
        commands.alpaca = AlpacaAction{
            action, keyId == nullptr ? nullptr : std::make_shared<broker::AlpacaCredentials>(keyId, "secret", 0)};
        Pass(std::move(commands));
    }
    void SwitchTo(BrokerProvider provider) {
        Settings().brokerProvider = provider;
        UiCommands commands;
        commands.providerSwitch = true;
        commands.provider = provider;
        Pass(std::move(commands));
    }
    // With a refresh token, the saved configuration goes live at the start.
    void SaveSchwab(std::string_view key, std::string_view refreshToken = {}) {
        broker::SchwabCredentials credentials;
        credentials.appKey.assign(key);
        credentials.appSecret.assign("app secret");
        credentials.callbackUrl.assign(BuiltInSchwabCallbackUrl);
        if (!refreshToken.empty()) {
            credentials.refreshToken.assign(refreshToken);
            credentials.refreshExpiry = std::time(nullptr) + 7 * 86400;
        }
        std::string error;
        ASSERT_TRUE(broker::SaveSchwabCredentials(*store, credentials, error));
    }
    std::string SavedSchwabKey(bool refreshToken = false) {
        broker::SchwabCredentials credentials;
        std::string error;
        if (broker::LoadSchwabCredentials(*store, credentials, error) != broker::SchwabCredentialsLoaded)
            return {};
        return std::string(refreshToken ? credentials.refreshToken.view() : credentials.appKey.view());
    }
    static std::shared_ptr<const broker::SchwabCredentials> Typed(std::string_view key) {
        auto credentials = std::make_shared<broker::SchwabCredentials>();
        credentials->appKey.assign(key);
        credentials->appSecret.assign("app secret");
        credentials->callbackUrl.assign(BuiltInSchwabCallbackUrl);
        return credentials;
    }
    // The saved configuration goes live over an endpoint that rotates its refresh token, whose save waits on
    // the credential saver behind earlier, a save the keyring holds until the test releases it.
    void StartSchwabWithItsRotatedTokenQueued(std::shared_ptr<HeldSave>& earlier) {
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        SaveSchwab("OLDKEY", "SAVED");
        schwabClient.credentialSaver = std::make_shared<broker::SchwabCredentialSaver>();
        earlier = std::make_shared<HeldSave>();
        ASSERT_TRUE(schwabClient.credentialSaver->Submit(earlier, broker::SchwabCredentials{}));
        ASSERT_TRUE(earlier->WaitEntered());
        StartLoop(BrokerProvider::CharlesSchwab);
        ASSERT_TRUE(loop->HasActiveProvider());
        ASSERT_TRUE(sink->WaitForStage("token_refresh_complete"));  // its save is queued on the saver
    }
    // Signed in as the form shows it; the form's own Sign out then asks for the deletion.
    void ClickSignOut() {
        SetSchwabSignInStatus(*view, SchwabSignInState::SignedIn, true, {});
        harness.RunFrame(draw);
        ASSERT_TRUE(harness.Click("Sign out", draw));
    }
};

TEST_F(KeyringCallTest, AHungKeyringLeavesTheWindowDrawingAndTheFormSaysTheCallIsUnderWay) {
    struct Case {
        const char* name;
        BrokerProvider start;
        std::function<void()> seed;
        std::function<void()> ask;  // through the form, as the user does; none: the start's read
        const char* underWay;
        const char* result;
    };
    const std::vector<Case> cases{
        // The start's own read (no ask): seen, it ran on the UI thread, so no window appeared at all.
        {"reading Alpaca credentials at the start", BrokerProvider::Alpaca, [this] { SaveAlpaca(); }, nullptr,
         "Reading saved credentials", "Credentials saved securely"},
        {"reading the Schwab configuration at the start", BrokerProvider::CharlesSchwab,
         [this] { SaveSchwab("APPKEY"); }, nullptr, "Reading the saved Schwab configuration",
         "Saved configuration is ready"},
        {"saving Alpaca credentials", BrokerProvider::Alpaca, [] {},
         [this] {
             ASSERT_TRUE(harness.Type("##alpaca key id", "AKID", draw));
             ASSERT_TRUE(harness.Type("##alpaca secret key", "secret", draw));
             ASSERT_TRUE(harness.Click("Save", draw));
         },
         "Saving credentials", "Credentials saved"},
        {"loading Alpaca credentials at a switch", BrokerProvider::InteractiveBrokers, [this] { SaveAlpaca(); },
         [this] { Choose("##broker provider", "Alpaca"); }, "Reading saved credentials", "Credentials saved securely"},
        {"loading the Schwab configuration at a switch", BrokerProvider::InteractiveBrokers,
         [this] { SaveSchwab("APPKEY"); }, [this] { Choose("##broker provider", "Charles Schwab"); },
         "Reading the saved Schwab configuration", "Saved configuration is ready"},
        {"saving Schwab credentials to sign in", BrokerProvider::CharlesSchwab, [] {},
         [this] {
             ASSERT_TRUE(harness.Type("##schwab app key", "APPKEY", draw));
             ASSERT_TRUE(harness.Type("##schwab app secret", "secret", draw));
             ASSERT_TRUE(harness.Click("Sign in", draw));
         },
         "Opening Schwab sign-in", "Finish sign-in in your browser, then open Vantora when prompted"},
        {"signing out of Schwab", BrokerProvider::CharlesSchwab, [this] { SaveSchwab("APPKEY"); },
         [this] { ClickSignOut(); }, "Signing out", "Enter your Schwab application credentials"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        c.seed();
        if (c.ask) {
            StartLoop(c.start);
            c.ask();
            store->Hold();
            Pass(Requests());
        } else {
            store->Hold();
            StartLoop(c.start, false, false);
        }
        ASSERT_TRUE(store->WaitHeld());

        // The keyring holds the call, and the window goes on drawing frames that show it under way;
        // nothing goes live, and a start takes nothing for missing, until it answers.
        harness.RunFrames(3, draw);
        EXPECT_TRUE(harness.HasText(c.underWay));
        EXPECT_FALSE(loop->PollKeyringResults());
        EXPECT_TRUE(loop->IsKeyringCallUnderWay());
        EXPECT_FALSE(loop->HasActiveProvider());
        if (!c.ask) {
            EXPECT_EQ(Settings().connectionState, broker::ConnectionStateConnecting);
        }

        store->Release();
        SettleKeyringCalls(*loop);
        harness.RunFrame(draw);
        EXPECT_TRUE(harness.HasText(c.result));
        EXPECT_FALSE(harness.HasText(c.underWay));
    }
}

// Without a keyring the saved keys are fine; the form says why they cannot be reached.
// The start's read found the keyring locked (its prompt ran out, and still asks), and the user then typed
// the password. Seen: the form said the keys were unavailable until a restart. Once the keyring says it
// was opened, the form reads again and the provider connects on the saved keys; a form the user left
// meanwhile reads nothing.
TEST_F(KeyringCallTest, AKeyringOpenedAfterTheStartsReadFailedIsReadAgainAndTheProviderConnects) {
    schwabClient.transport = std::make_shared<RotatingTokenEndpoint>();
    schwabClient.clock = broker::MakeSystemSchwabMarketDataClock();
    schwabClient.sockets = std::make_shared<NoSockets>();
    struct Case {
        const char* name;
        BrokerProvider provider;
        bool left;  // the user switched to IB Gateway before the keyring was opened
    };
    for (const Case& c :
         {Case{"Alpaca", BrokerProvider::Alpaca, false}, Case{"Schwab", BrokerProvider::CharlesSchwab, false},
          Case{"Alpaca left for IB Gateway", BrokerProvider::Alpaca, true}}) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        SaveAlpaca();
        SaveSchwab("APPKEY", "SAVED");
        store->failure = "The Secret Service lookup did not finish in time (is the keyring locked?)";
        StartLoop(c.provider);
        ASSERT_FALSE(loop->HasActiveProvider());
        ASSERT_EQ(Settings().connectionState, broker::ConnectionStateError);
        if (c.left) {
            SwitchTo(BrokerProvider::InteractiveBrokers);
            SettleKeyringCalls(*loop);
        }
        const std::size_t calls = store->Calls().size();

        store->failure.clear();
        store->Unlock();
        loop->PollKeyringResults();
        SettleKeyringCalls(*loop);
        harness.RunFrame(draw);
        EXPECT_EQ(store->Watching(), 0u);
        if (c.left) {
            EXPECT_EQ(store->Calls().size(), calls);
            EXPECT_EQ(Settings().brokerProvider, BrokerProvider::InteractiveBrokers);
            continue;
        }
        EXPECT_TRUE(loop->HasActiveProvider());
        EXPECT_EQ(Settings().connectionState, broker::ConnectionStateConnecting);
        EXPECT_TRUE(harness.HasText(c.provider == BrokerProvider::Alpaca ? "Credentials saved securely"
                                                                         : "Saved Schwab authorization is ready"));
    }
}

TEST_F(KeyringCallTest, TheFormsAddTheKeyringsReasonToTheirFailureTexts) {
    struct Case {
        const char* name;
        BrokerProvider start;
        std::string unreachable;
        std::function<void()> ask;
        std::function<std::string()> shown;
        std::string expected;
    };
    const std::string failure = "The Secret Service lookup failed: Could not connect: No such file or directory";
    const std::vector<Case> cases{
        {"the start's status", BrokerProvider::Alpaca, "no D-Bus session bus", [] {},
         [this] { return Settings().statusText; },
         std::string("Saved Alpaca credentials are invalid or inaccessible. ") + NoKeyring},
        {"the start's Alpaca form", BrokerProvider::Alpaca, "no D-Bus session bus", [] {},
         [this] { return State().alpacaStatusText; }, std::string("Saved credentials are unavailable. ") + NoKeyring},
        {"an Alpaca save", BrokerProvider::Alpaca, "no D-Bus session bus",
         [this] {
             UiCommands commands;
             commands.alpaca =
                 AlpacaAction{AlpacaAction::Save, std::make_shared<broker::AlpacaCredentials>("AKID", "secret", 0)};
             Pass(std::move(commands));
         },
         [this] { return State().alpacaStatusText; }, std::string("Credentials could not be saved. ") + NoKeyring},
        {"an Alpaca save the keyring refused", BrokerProvider::Alpaca, "",
         [this] {
             UiCommands commands;
             commands.alpaca =
                 AlpacaAction{AlpacaAction::Save, std::make_shared<broker::AlpacaCredentials>("AKID", "secret", 0)};
             Pass(std::move(commands));
         },
         [this] { return State().alpacaStatusText; }, "Credentials could not be saved. " + failure},
        {"a switch to Schwab", BrokerProvider::InteractiveBrokers, "no D-Bus session bus",
         [this] {
             Settings().brokerProvider = BrokerProvider::CharlesSchwab;
             UiCommands commands;
             commands.providerSwitch = true;
             commands.provider = BrokerProvider::CharlesSchwab;
             Pass(std::move(commands));
         },
         [this] { return State().schwabStatusText + " | " + Settings().statusText; },
         std::string("Saved credentials are invalid or inaccessible. ") + NoKeyring +
             " | Saved Schwab credentials are invalid or inaccessible. " + NoKeyring},
        {"a Schwab sign-in's save", BrokerProvider::CharlesSchwab, "no D-Bus session bus",
         [this] { Act(SchwabAction::SignIn, Typed("APPKEY")); }, [this] { return State().schwabStatusText; },
         std::string("Schwab application credentials could not be saved. ") + NoKeyring},
        {"a Schwab sign-out", BrokerProvider::CharlesSchwab, "no D-Bus session bus",
         [this] { Act(SchwabAction::SignOut); }, [this] { return State().schwabStatusText; },
         std::string("Saved Schwab authorization could not be deleted. ") + NoKeyring},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        store->failure = failure;
        store->unreachable = c.unreachable;
        StartLoop(c.start);
        c.ask();
        SettleKeyringCalls(*loop);
        EXPECT_EQ(c.shown(), c.expected);
    }
    // The card is too narrow for the reason: the line is cut, and the whole text is what was drawn.
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText(std::string("Saved Schwab authorization could not be deleted. ") + NoKeyring));
}

// A save the keyring answers only after the user's next action still counts: its failure is logged and
// shown, and what the next action reads comes after it. Seen: a refused save was dropped, and the test
// that followed tested the key the user had meant to replace.
TEST_F(KeyringCallTest, ASaveAnsweredAfterTheNextActionIsNeverDropped) {
    const std::string refusal = "The Secret Service save failed: Cannot create an item in a locked collection";
    const std::string alpacaFailure = "Credentials could not be saved. " + refusal;
    const std::string schwabFailure = "Schwab application credentials could not be saved. " + refusal;
    struct Case {
        const char* name;
        BrokerProvider start;
        bool refused;
        std::function<void()> save;   // held by the keyring
        std::function<void()> after;  // asked for while the keyring holds the save
        std::function<std::string()> shown;
        std::string expected;
        const char* logged;  // the failure's stage
    };
    const std::vector<Case> cases{
        {"an Alpaca save, then a connection test", BrokerProvider::Alpaca, true,
         [this] { AskAlpaca(AlpacaAction::Save, "NEWKEY"); }, [this] { AskAlpaca(AlpacaAction::Test); },
         [this] { return State().alpacaStatusText; }, alpacaFailure, "credential_save"},
        {"an Alpaca save, then a switch away and back", BrokerProvider::Alpaca, true,
         [this] { AskAlpaca(AlpacaAction::Save, "NEWKEY"); },
         [this] {
             SwitchTo(BrokerProvider::InteractiveBrokers);
             SwitchTo(BrokerProvider::Alpaca);
         },
         [this] { return State().alpacaStatusText; }, alpacaFailure, "credential_save"},
        {"an Alpaca save the keyring takes, then a connection test", BrokerProvider::Alpaca, false,
         [this] { AskAlpaca(AlpacaAction::Save, "NEWKEY"); }, [this] { AskAlpaca(AlpacaAction::Test); },
         [this] { return SavedAlpacaKey(); }, "NEWKEY", nullptr},
        {"a Schwab sign-in's save, then Cancel", BrokerProvider::CharlesSchwab, true,
         [this] { Act(SchwabAction::SignIn, Typed("NEWKEY")); }, [this] { Act(SchwabAction::CancelSignIn); },
         [this] { return State().schwabStatusText; }, schwabFailure, "credential_configuration_failed"},
        {"a Schwab sign-in's save, then Cancel and a sign-in with the saved configuration",
         BrokerProvider::CharlesSchwab, true, [this] { Act(SchwabAction::SignIn, Typed("NEWKEY")); },
         [this] {
             Act(SchwabAction::CancelSignIn);
             UiCommands commands;
             commands.schwab = SchwabAction{SchwabAction::SignIn, true, nullptr};
             Pass(std::move(commands));
         },
         [this] { return State().schwabStatusText; }, schwabFailure, "credential_configuration_failed"},
        {"a Schwab sign-in's save, then a switch away and back", BrokerProvider::CharlesSchwab, true,
         [this] { Act(SchwabAction::SignIn, Typed("NEWKEY")); },
         [this] {
             SwitchTo(BrokerProvider::Alpaca);
             SwitchTo(BrokerProvider::CharlesSchwab);
         },
         [this] { return State().schwabStatusText; }, schwabFailure, "credential_configuration_failed"},
        {"a Schwab sign-in's save ended while Alpaca was on screen, then a switch back", BrokerProvider::CharlesSchwab,
         true, [this] { Act(SchwabAction::SignIn, Typed("NEWKEY")); }, [this] { SwitchTo(BrokerProvider::Alpaca); },
         [this, schwabFailure] {
             SwitchTo(BrokerProvider::CharlesSchwab);
             SettleKeyringCalls(*loop);
             harness.RunFrame(draw);
             return State().schwabStatusText + (harness.HasText(schwabFailure) ? "" : " (not drawn)");
         },
         schwabFailure, "credential_configuration_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        SaveAlpaca("OLDKEY");
        SaveSchwab("OLDKEY");
        StartLoop(c.start);
        if (c.refused)
            store->writeFailure = refusal;
        const std::size_t before = store->Calls().size();
        store->Hold();
        c.save();
        ASSERT_TRUE(store->WaitHeld());
        c.after();
        store->Release();
        SettleKeyringCalls(*loop);
        loop->PollSchwabSignIn();
        harness.RunFrame(draw);

        EXPECT_EQ(c.shown(), c.expected);
        if (c.logged != nullptr) {
            EXPECT_EQ(sink->CountStage(c.logged), 1u);
        }
        // Nothing asked for after the save reached the keyring before it, and nothing opened the old
        // configuration.
        const auto calls = store->Calls();
        ASSERT_GT(calls.size(), before);
        EXPECT_EQ(calls[before].rfind("write ", 0), 0u) << calls[before];
        EXPECT_EQ(std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                                [](const std::string& call) { return call.starts_with("write "); }),
                  1);
        EXPECT_TRUE(browser->opened.empty());
    }
}

// Seen: a save the keyring refused was shown on its form once; after a switch to another provider and
// back the form said "Credentials saved securely" (or "Saved configuration is ready") over the old keys.
// Both forms show the refusal at every return until a save of that form works, or the user signs in with
// the saved Schwab configuration. The switches go through the view, as the user's do.
TEST_F(KeyringCallTest, ARefusedSaveIsShownAtEveryReturnToItsFormUntilASaveWorks) {
    const std::string refusal = "The Secret Service save failed: Cannot create an item in a locked collection";
    struct Case {
        const char* name;
        BrokerProvider start;
        const char* form;
        const char* away;
        std::function<void()> save;
        std::string failure;
        std::function<std::string()> formText;
        std::function<void()> end;  // nothing: a save that works
    };
    const std::vector<Case> cases{
        {"Alpaca", BrokerProvider::Alpaca, "Alpaca", "Interactive Brokers",
         [this] { AskAlpaca(AlpacaAction::Save, "NEWKEY"); }, "Credentials could not be saved. " + refusal,
         [this] { return State().alpacaStatusText; }, nullptr},
        {"Schwab", BrokerProvider::CharlesSchwab, "Charles Schwab", "Alpaca",
         [this] { Act(SchwabAction::SignIn, Typed("NEWKEY")); },
         "Schwab application credentials could not be saved. " + refusal, [this] { return State().schwabStatusText; },
         nullptr},
        {"Schwab, then a sign-in with the saved configuration", BrokerProvider::CharlesSchwab, "Charles Schwab",
         "Alpaca", [this] { Act(SchwabAction::SignIn, Typed("NEWKEY")); },
         "Schwab application credentials could not be saved. " + refusal, [this] { return State().schwabStatusText; },
         [this] {
             UiCommands commands;
             commands.schwab = SchwabAction{SchwabAction::SignIn, true, nullptr};
             Pass(std::move(commands));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        SaveAlpaca("OLDKEY");
        SaveSchwab("OLDKEY");
        StartLoop(c.start);
        const auto switchTo = [&](const char* provider) {
            Choose("##broker provider", provider);
            Pass(Requests());
            SettleKeyringCalls(*loop);
            harness.RunFrame(draw);
        };
        store->writeFailure = refusal;
        c.save();
        SettleKeyringCalls(*loop);
        harness.RunFrame(draw);
        ASSERT_TRUE(harness.HasText(c.failure));
        for (const char* visit : {"first return", "second return"}) {
            SCOPED_TRACE(visit);
            switchTo(c.away);
            switchTo(c.form);
            EXPECT_EQ(c.formText(), c.failure);
            EXPECT_TRUE(harness.HasText(c.failure));
        }

        store->writeFailure.clear();
        c.end ? c.end() : c.save();
        SettleKeyringCalls(*loop);
        switchTo(c.away);
        switchTo(c.form);
        EXPECT_NE(c.formText(), c.failure);
        EXPECT_FALSE(harness.HasText(c.failure));
    }
}

// The deletion of a sign-out runs before the save of a sign-in asked for while the keyring still held
// it; otherwise the sign-out would remove the new sign-in's configuration.
TEST_F(KeyringCallTest, ASignInAskedForDuringASignOutSavesAfterTheDeletion) {
    SaveSchwab("OLDKEY");
    StartLoop(BrokerProvider::CharlesSchwab);
    store->Hold();
    Act(SchwabAction::SignOut);
    ASSERT_TRUE(store->WaitHeld());
    Act(SchwabAction::SignIn, Typed("NEWKEY"));
    harness.RunFrame(draw);
    EXPECT_TRUE(browser->opened.empty());

    store->Release();
    SettleKeyringCalls(*loop);
    const auto calls = store->Calls();
    const std::string target(broker::SchwabCredentialTarget);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"delete " + target, "write " + target}));
    EXPECT_EQ(SavedSchwabKey(), "NEWKEY");
    EXPECT_EQ(browser->opened.size(), 1u);
    EXPECT_EQ(State().schwabSignInState, SchwabSignInState::SigningIn);
}

// A sign-out still waiting when the program quits is carried out then, and its failure is the exit's.
TEST_F(KeyringCallTest, AtShutdownAPendingSignOutIsCarriedOutAndItsFailureCounts) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the keyring refuses" : "the keyring deletes");
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        SaveSchwab("APPKEY");
        StartLoop(BrokerProvider::CharlesSchwab);
        UiCommands commands;
        commands.schwab = SchwabAction{SchwabAction::SignOut, false, nullptr};
        ASSERT_TRUE(loop->CarryOut(std::move(commands)));  // no pass followed: the deletion was not asked for yet
        if (fails)
            store->failure = "The Secret Service delete failed: locked";
        EXPECT_EQ(loop->FinishSchwabAtShutdown(), !fails);
        store->failure.clear();
        EXPECT_EQ(store->Holds(broker::SchwabCredentialTarget), fails);
    }
}

// Seen: a sign-out cut off by the quit bound ended with status 1, and the next start went live on the
// authorization the user had asked to delete. The sign-out is recorded on disk before its deletion; the
// next start finishes the deletion before anything is read, or says the sign-out is unfinished. A later
// save of a new configuration ends the record.
TEST_F(KeyringCallTest, ASignOutCutOffAtTheQuitIsFinishedOrShownAtTheNextStart) {
    const std::string cutOff = "The Secret Service delete was cut off as the program quit";
    const std::string refused = "The Secret Service delete failed: locked";
    const std::string unfinished =
        "The last Schwab sign-out did not finish: its saved authorization could not be deleted. " + refused;
    struct Case {
        const char* name;
        std::string failureAtNextStart;  // empty: the keyring deletes then
        SchwabSignInState state;
        std::string shown;
        std::string savedKey;
    };
    const std::vector<Case> cases{
        {"the keyring deletes at the next start", "", SchwabSignInState::Idle,
         "Enter your Schwab application credentials", ""},
        {"the keyring refuses again at the next start", refused, SchwabSignInState::SignOutFailed, unfinished,
         "APPKEY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        SaveSchwab("APPKEY");
        StartLoop(BrokerProvider::CharlesSchwab);
        ASSERT_TRUE(loop->CarryOut([] {
            UiCommands commands;
            commands.schwab = SchwabAction{SchwabAction::SignOut, false, nullptr};
            return commands;
        }()));
        store->failure = cutOff;
        EXPECT_FALSE(loop->FinishSchwabAtShutdown());
        store->failure.clear();
        ASSERT_EQ(SavedSchwabKey(), "APPKEY");

        store->failure = c.failureAtNextStart;
        StartLoop(BrokerProvider::CharlesSchwab, true);
        harness.RunFrame(draw);
        store->failure.clear();
        EXPECT_EQ(State().schwabSignInState, c.state);
        EXPECT_EQ(State().schwabStatusText, c.shown);
        EXPECT_FALSE(loop->HasActiveProvider());
        EXPECT_EQ(SavedSchwabKey(), c.savedKey);
        EXPECT_EQ(signOutRecord->Pending(), !c.failureAtNextStart.empty());
        if (!c.failureAtNextStart.empty()) {
            EXPECT_EQ(Settings().statusText, unfinished);
            EXPECT_TRUE(harness.HasText("Sign-out error"));
        }
    }

    // A sign-in with new keys after the failed sign-out: its save ends the record, so the next start keeps it.
    Act(SchwabAction::SignIn, Typed("NEWKEY"));
    SettleKeyringCalls(*loop);
    EXPECT_FALSE(signOutRecord->Pending());
    StartLoop(BrokerProvider::CharlesSchwab, true);
    EXPECT_EQ(SavedSchwabKey(), "NEWKEY");
}

// Seen: a sign-out record that could not be removed deleted, at the next start, the configuration saved
// after it; one that could not be read either counted as pending at every start. A save now finishes the
// recorded sign-out and removes its record first, and refuses, saying why, while the record stays.
TEST_F(KeyringCallTest, ALeftoverSignOutRecordNeverDeletesAConfigurationSavedAfterIt) {
    const std::string recordPath = "/home/user/.config/Vantora/VantoraTicker/schwab-sign-out.pending";
    const std::string refused =
        "Schwab application credentials could not be saved. The record of an earlier "
        "sign-out could not be removed (" +
        recordPath + ")";
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "a record that cannot be removed" : "a record that cannot be read or removed");
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        SaveSchwab("APPKEY");
        StartLoop(BrokerProvider::CharlesSchwab);
        disk->failingStep = FakeSettingsFileSystem::Step::Remove;
        Act(SchwabAction::SignOut);
        SettleKeyringCalls(*loop);
        ASSERT_EQ(SavedSchwabKey(), "");
        ASSERT_TRUE(signOutRecord->Pending());
        if (!readable)
            disk->files[recordPath] = std::string(5000, 'x');

        // While the record stays, a new configuration is not saved: the form says why.
        Act(SchwabAction::SignIn, Typed("NEWKEY"));
        SettleKeyringCalls(*loop);
        const bool saved = !browser->opened.empty();
        const SchwabSignInState state = State().schwabSignInState;
        const std::string shown = State().schwabStatusText;
        StartLoop(BrokerProvider::CharlesSchwab, true);
        EXPECT_EQ(SavedSchwabKey(), saved ? "NEWKEY" : "") << "what the sign-in saved was deleted at the next start";
        EXPECT_FALSE(saved);
        EXPECT_EQ(state, SchwabSignInState::SignInFailed);
        EXPECT_EQ(shown, refused);

        // Once the record can go, the save ends it, and the next start keeps what was saved.
        disk->failingStep = FakeSettingsFileSystem::Step::None;
        Act(SchwabAction::SignIn, Typed("NEWKEY"));
        SettleKeyringCalls(*loop);
        EXPECT_EQ(browser->opened.size(), 1u);
        EXPECT_FALSE(signOutRecord->Pending());
        StartLoop(BrokerProvider::CharlesSchwab, true);
        EXPECT_EQ(SavedSchwabKey(), "NEWKEY");
    }
}

// Seen: a sign-in's configuration save still waiting on the keyring when the user signed out ran after
// the sign-out began, removed its record and saved; with the sign-out's deletion cut off by the quit,
// the next start went live on the configuration the user had signed out of. The sign-out wins over
// every save asked for before it.
TEST_F(KeyringCallTest, ASaveAskedForBeforeASignOutNeverOutlivesIt) {
    const std::string cutOff = "The Secret Service delete was cut off as the program quit";
    struct Case {
        const char* name;
        std::function<void()> save;  // leaves the NEWKEY save waiting on the keyring, which holds its calls
    };
    const std::vector<Case> cases{
        {"queued behind the start's read",
         [this] {
             store->Hold();
             StartLoop(BrokerProvider::CharlesSchwab, false, false);
             ASSERT_TRUE(store->WaitHeld());
             Act(SchwabAction::SignIn, Typed("NEWKEY"));
         }},
        {"queued behind an earlier sign-in's save",
         [this] {
             StartLoop(BrokerProvider::CharlesSchwab);
             store->Hold();
             Act(SchwabAction::SignIn, Typed("FIRSTKEY"));
             ASSERT_TRUE(store->WaitHeld());
             Act(SchwabAction::CancelSignIn);
             Act(SchwabAction::SignIn, Typed("NEWKEY"));
         }},
        {"running, finishing an earlier sign-out whose deletion failed",
         [this] {
             StartLoop(BrokerProvider::CharlesSchwab);
             store->failure = "The Secret Service delete failed: locked";
             Act(SchwabAction::SignOut);
             SettleKeyringCalls(*loop);
             store->failure.clear();
             ASSERT_TRUE(signOutRecord->Pending());
             store->Hold();
             Act(SchwabAction::SignIn, Typed("NEWKEY"));  // held at its deletion of what is saved
             ASSERT_TRUE(store->WaitHeld());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        SaveSchwab("OLDKEY");
        c.save();
        // The user signs out; the quit comes before the pass that would ask for the deletion.
        ASSERT_TRUE(loop->CarryOut([] {
            UiCommands commands;
            commands.schwab = SchwabAction{SchwabAction::SignOut, false, nullptr};
            return commands;
        }()));
        store->Release();
        SettleKeyringCalls(*loop);
        // Whatever is still saved has the sign-out's record over it.
        EXPECT_NE(SavedSchwabKey(), "NEWKEY");
        EXPECT_TRUE(signOutRecord->Pending() || SavedSchwabKey().empty()) << SavedSchwabKey();
        EXPECT_TRUE(browser->opened.empty());
        EXPECT_EQ(State().schwabSignInState, SchwabSignInState::SigningOut) << State().schwabStatusText;

        store->failure = cutOff;
        EXPECT_FALSE(loop->FinishSchwabAtShutdown());
        store->failure.clear();
        StartLoop(BrokerProvider::CharlesSchwab, true);
        EXPECT_EQ(SavedSchwabKey(), "");
        EXPECT_FALSE(loop->HasActiveProvider());
        EXPECT_EQ(State().schwabStatusText, "Enter your Schwab application credentials");
        EXPECT_FALSE(signOutRecord->Pending());
    }
}

// A rotated refresh token's save queued behind another save the saver is busy with (an earlier client's,
// held by the keyring) when the user signs out. Seen: the sign-out's deletion ran first and removed its
// record, then the save brought the configuration back, and the next start went live on it. A session
// that goes on still keeps its rotated token.
TEST_F(KeyringCallTest, ARotatedTokenQueuedWhenTheUserSignsOutNeverOutlivesTheSignOut) {
    schwabClient.transport = std::make_shared<RotatingTokenEndpoint>();
    schwabClient.clock = broker::MakeSystemSchwabMarketDataClock();
    schwabClient.sockets = std::make_shared<NoSockets>();
    for (const bool signOut : {true, false}) {
        SCOPED_TRACE(signOut ? "signed out" : "still signed in");
        std::shared_ptr<HeldSave> earlier;
        ASSERT_NO_FATAL_FAILURE(StartSchwabWithItsRotatedTokenQueued(earlier));
        if (signOut) {
            Act(SchwabAction::SignOut);
            SettleKeyringCalls(*loop);
            EXPECT_EQ(State().schwabStatusText, "Signed out");
        }
        earlier->Release();
        loop->StopProviders();
        EXPECT_TRUE(loop->FinishSchwabAtShutdown());  // every save has ended
        if (!signOut) {
            EXPECT_EQ(SavedSchwabKey(true), "ROTATED");
            continue;
        }
        EXPECT_EQ(SavedSchwabKey(), "");
        StartLoop(BrokerProvider::CharlesSchwab, true);
        EXPECT_FALSE(loop->HasActiveProvider());
        EXPECT_EQ(State().schwabStatusText, "Enter your Schwab application credentials");
    }
}

// A sign-in with a new application key stops the live client while its rotated refresh token's save is
// queued on the saver behind a save the keyring holds. Seen: the new configuration was saved first, then
// the stopped client's save put the old key and token back, and with the sign-in cancelled the next start
// went live on the configuration the user replaced. A sign-in that completes starts a client whose own
// rotated token is saved.
TEST_F(KeyringCallTest, ARotatedTokenQueuedWhenTheUserSignsInWithANewKeyNeverOverwritesTheNewConfiguration) {
    schwabClient.transport = std::make_shared<RotatingTokenEndpoint>();
    schwabClient.clock = broker::MakeSystemSchwabMarketDataClock();
    schwabClient.sockets = std::make_shared<NoSockets>();
    // The issued access token is due at once, so the new client rotates the refresh token first thing.
    schwabSignInHttp = std::make_shared<RotatingTokenEndpoint>("ISSUED", 1);
    for (const bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "sign-in completed" : "sign-in cancelled");
        std::shared_ptr<HeldSave> earlier;
        ASSERT_NO_FATAL_FAILURE(StartSchwabWithItsRotatedTokenQueued(earlier));
        Act(SchwabAction::SignIn, Typed("NEWKEY"));
        SettleKeyringCalls(*loop);
        EXPECT_EQ(SavedSchwabKey(), "NEWKEY");
        ASSERT_FALSE(browser->opened.empty());
        earlier->Release();
        if (complete) {
            handoff.Deliver("?code=C1&state=" + std::string(43, 'S'));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!loop->HasActiveProvider()) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << State().schwabStatusText;
                loop->PollSchwabSignIn();
                loop->PollKeyringResults();
                std::this_thread::yield();
            }
            ASSERT_TRUE(sink->WaitForStage("token_refresh_complete", 2));
        } else {
            Act(SchwabAction::CancelSignIn);
        }
        loop->StopProviders();
        EXPECT_TRUE(loop->FinishSchwabAtShutdown());  // every save has ended
        EXPECT_EQ(SavedSchwabKey(), "NEWKEY");
        EXPECT_EQ(SavedSchwabKey(true), complete ? "ROTATED" : "");
        StartLoop(BrokerProvider::CharlesSchwab, true);
        EXPECT_EQ(loop->HasActiveProvider(), complete);
        EXPECT_EQ(SavedSchwabKey(), "NEWKEY");
    }
}

// A rotated refresh token's save the gate let through before the user signs out, or signs in with a new key,
// that reaches the keyring late: the sign-out's deletion, or the new configuration's save, waits for it. Were
// either to go first, the late save would bring the old key and token back at the next start.
TEST_F(KeyringCallTest, ARotatedTokenSaveUnderWayEndsBeforeTheSignOutOrTheNewConfiguration) {
    schwabClient.transport = std::make_shared<RotatingTokenEndpoint>();
    schwabClient.clock = broker::MakeSystemSchwabMarketDataClock();
    schwabClient.sockets = std::make_shared<NoSockets>();
    for (const bool signOut : {true, false}) {
        SCOPED_TRACE(signOut ? "signed out" : "signed in with a new key");
        store = std::make_shared<vantora::test::MemoryCredentialStore>();
        SaveSchwab("OLDKEY", "SAVED");
        const auto late = std::make_shared<LateSave>(store);
        tokenSaves = late;
        schwabClient.credentialSaver = std::make_shared<broker::SchwabCredentialSaver>();
        StartLoop(BrokerProvider::CharlesSchwab);
        ASSERT_TRUE(late->WaitEntered());  // the client's rotated token is being saved
        if (signOut)
            Act(SchwabAction::SignOut);
        else
            Act(SchwabAction::SignIn, Typed("NEWKEY"));
        SettleKeyringCalls(*loop);
        loop->StopProviders();
        EXPECT_TRUE(loop->FinishSchwabAtShutdown());
        EXPECT_EQ(SavedSchwabKey(), signOut ? "" : "NEWKEY");
        EXPECT_EQ(SavedSchwabKey(true), "");
    }
}

}  // namespace
