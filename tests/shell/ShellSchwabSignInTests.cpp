/*
 * Drives the shell loop's broker sign-in end to end: a fixture builds a ShellLoop and a
 * MainWindowView over a fake door whose real authorization coordinator works against a gated fake
 * token endpoint, an in-memory keyring entry and a scripted or real browser opener. Each test
 * issues form actions through CarryOut, feeds browser returns through FakeHandoff, then pumps
 * keyring and sign-in polls until the view's sign-in state changes. The token exchange runs on its
 * own thread, so the transport and the keyring entry are guarded by mutexes. The gate lets a test
 * hold an exchange mid-call while it signs out, signs in again or switches provider.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "auth/Handoff.h"
#include "broker/schwab/SchwabAuthorizationCoordinator.h"
#include "broker/schwab/SchwabSignInFakes.h"
#include "platform/linux/system/LinuxBrowserLauncher.h"
#include "shell/ShellLoop.h"
#include "support/ImGuiHarness.h"
#include "support/TemporaryFolder.h"
#include "ui/MainWindowView.h"
#include "ui/MainWindowViewState.h"
#include "ui/SchwabCallbackUrl.h"

namespace {

using namespace std::chrono_literals;
using vantora::broker::SchwabCredentials;

// The canned token answer: its refresh token "RT.y-2" is what the first test finds in the saved
// entry, and its nonempty access token is what lets CreateProvider build a client.
const std::string TokenBody =
    R"({"access_token":"AT.x-1","refresh_token":"RT.y-2","token_type":"Bearer","expires_in":1800})";

// The token endpoint; with a gate it holds the answer until the test opens it, whatever a cancel says,
// like an HTTP call that has not returned yet.
class FakeTokenTransport final : public vantora::broker::ISchwabAuthorizationHttpTransport {
public:
    // Tests set status and body before an exchange starts; only
    // RejectedReturnsAndOutcomesReachTheForm changes status, to 400 for its last case, which the
    // form reports as a rejected exchange.
    std::int32_t status = 200;
    std::string body = TokenBody;
    // When true, PostTokenRequest blocks until Open, so a test can catch the exchange thread
    // inside the call.
    bool gated = false;

    // The gate only opens and never closes again, so TearDown can call Open whether or not
    // anything is waiting.
    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until the exchange thread has reached the endpoint; before that a cancel ends it unsent.
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        // The predicate covers an entry that happened before the wait began; the 20 s bound turns
        // an exchange that never starts into a failed ASSERT instead of a hung test.
        return changed_.wait_for(lock, 20s, [this] { return entered_; });
    }
    // The request and the cancellation are ignored: only Open ends a gated wait, so a cancel
    // cannot cut the call short.
    bool PostTokenRequest(const vantora::broker::TokenExchangeRequest&, vantora::broker::SchwabHttpCancellation&,
                          vantora::broker::TokenExchangeResponse& response,
                          vantora::broker::TokenExchangeTransportFailure&) override {
        std::unique_lock lock(mutex_);
        // Entry is signalled before blocking, so WaitEntered returns while this thread is still
        // parked on the gate.
        entered_ = true;
        changed_.notify_all();
        // Ungated, the predicate holds at once and the answer comes back immediately.
        changed_.wait(lock, [this] { return !gated || open_; });
        response.status = status;
        response.body.assign(body);
        // The call always counts as sent; a failed exchange is modelled only through status.
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // open_ and entered_ are shared between the test thread and the exchange thread, so they are
    // touched only under mutex_.
    bool open_ = false;
    bool entered_ = false;
};

// A Schwab client that never publishes: the sign-in tests look at the form, not at quotes.
class QuietClient final : public vantora::broker::MarketDataClient {
public:
    // Holds a reference to the door's counter, so the door must outlive every client it builds;
    // tests read the count after the client is gone.
    explicit QuietClient(int& stops) : stops_(stops) {}
    void SetSymbols(std::vector<std::string>) override {}
    void Stop() override { ++stops_; }
    // Returning false means no snapshot ever arrives, so nothing from the client overwrites the
    // form.
    bool TryGetSnapshot(std::uint64_t, vantora::broker::MarketDataSnapshot&) override { return false; }

private:
    int& stops_;
};

// IB Gateway settings never pass here; the tests only switch away from Schwab.
class NoIbkrDoor final : public IbkrShellDoor {
public:
    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        const vantora::broker::IbkrConnectionSettings&) override {
        // Returning null builds no client for the other provider; the switching test only needs
        // the sign-in to end.
        return nullptr;
    }
};

// The Schwab door with an in-memory keyring entry and a real coordinator over fake collaborators.
class FakeSchwabDoor final : public SchwabShellDoor, public vantora::broker::ISchwabCredentialPersistence {
public:
    // Member order matters: transport and state are declared before coordinator, whose initializer
    // takes their addresses.
    FakeTokenTransport transport;
    vantora::broker::FakeStateGenerator state;
    // Guards savedRefreshToken and savedAppKey, which can be written from the exchange thread
    // while the test thread reads them.
    std::mutex mutex;
    std::optional<std::string> savedRefreshToken;  // the entry; empty optional: nothing saved
    std::string savedAppKey;
    // LaunchFailed short-circuits OpenInBrowser before any launcher runs; Opened hands the URL to
    // the launcher.
    BrowserLaunchResult launchResult = BrowserLaunchResult::Opened;
    // Built with opensAtOnce false, so a launch has no outcome until a test pushes one and the
    // sign-in keeps waiting for the browser return.
    RecordingBrowser scripted{false};
    std::unique_ptr<BrowserLauncher> opener;  // a real browser opener in place of the scripted one
    std::vector<std::string> openedUrls;
    std::vector<std::string> infos;
    std::vector<std::string> errors;
    std::vector<std::string> errorTexts;
    // When false, DeleteCredentials keeps the entry and reports failure, the keyring-unreachable
    // case.
    bool deleteSucceeds = true;
    bool refuseClient = false;  // the saved authorization turns out unusable when the client is built
    // Counted by QuietClient::Stop through its reference.
    int clientStops = 0;
    // Declared after the fields it points to; this door is passed as the credential persistence,
    // so Save below records what the coordinator stores.
    vantora::broker::SchwabAuthorizationCoordinator coordinator{&transport, this, &state, nullptr};

    // Copies the secure strings into plain ones so tests can compare them, and always reports
    // success.
    bool Save(const SchwabCredentials& credentials) override {
        const std::lock_guard lock(mutex);
        savedAppKey = std::string(credentials.appKey.view());
        savedRefreshToken = std::string(credentials.refreshToken.view());
        return true;
    }
    bool Saved() {
        const std::lock_guard lock(mutex);
        return savedRefreshToken.has_value();
    }
    std::string RefreshToken() {
        const std::lock_guard lock(mutex);
        return savedRefreshToken.value_or("");
    }

    SchwabConfigurationRead LoadConfiguration() override {
        const std::lock_guard lock(mutex);
        SchwabConfigurationRead read;
        // Status 0 with an entry, 1 without; StartFailuresEndTheAttempt relies on the empty case
        // when it asks to sign in with the saved configuration.
        read.status = savedRefreshToken ? 0 : 1;
        if (savedRefreshToken) {
            read.credentials.appKey.assign(savedAppKey);
            // Secret and callback are fixed; only the app key and refresh token differ between
            // tests.
            read.credentials.appSecret.assign("secret");
            read.credentials.callbackUrl.assign(BuiltInSchwabCallbackUrl);
        }
        return read;
    }
    // A client once a sign-in handed over its tokens; none from a saved entry alone.
    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(SchwabCredentials,
                                                                      vantora::broker::SchwabTokenSet tokens) override {
        // A saved entry alone carries no access token, so no client; with refuseClient a finished
        // sign-in also gets none, which the shell shows as an invalid saved authorization with an
        // error connection state.
        if (tokens.accessToken.empty() || refuseClient)
            return nullptr;
        return std::make_unique<QuietClient>(clientStops);
    }
    KeyringWrite SaveConfiguration(const SchwabCredentials& credentials, std::uint64_t) override {
        // The second argument is ignored; the write reports whatever Save returned.
        return {Save(credentials), {}};
    }
    KeyringWrite DeleteCredentials() override {
        const std::lock_guard lock(mutex);
        if (deleteSucceeds)
            savedRefreshToken.reset();
        return {deleteSucceeds, {}};
    }
    vantora::broker::SchwabAuthorizationCoordinator& Coordinator() override { return coordinator; }
    BrowserLaunchResult OpenInBrowser(std::string_view url, std::uint64_t& launch, std::string& failure) override {
        // Recorded before the outcome is decided, so openedUrls counts failed launches too.
        openedUrls.emplace_back(url);
        if (launchResult == BrowserLaunchResult::LaunchFailed) {
            // A zero launch id plus a reason stands for an opener that could not start;
            // StartFailuresEndTheAttempt checks this reason reaches the error log.
            launch = 0;
            failure = "the browser opener xdg-open could not be started: No such file or directory";
            return launchResult;
        }
        return ::OpenInBrowser(url, Launcher(), launch, failure);
    }
    // Outcomes come from the same launcher that performed the launch, scripted or real.
    bool TakeLaunchOutcome(BrowserLaunchOutcome& outcome) override { return Launcher()->TakeOutcome(outcome); }
    // A fixed clock keeps every time check in the coordinator deterministic.
    std::int64_t CurrentUnixSeconds() override { return 1700000000; }
    // Info keeps only stage names; errors keep stage and message so tests can check both.
    void LogInfo(std::string_view stage, std::string_view, std::string_view) override { infos.emplace_back(stage); }
    void LogError(std::string_view stage, std::string_view, std::string_view message) override {
        errors.emplace_back(stage);
        errorTexts.emplace_back(message);
    }

private:
    // A real opener installed by a test wins over the scripted browser.
    BrowserLauncher* Launcher() { return opener ? opener.get() : &scripted; }
};

// Builds credentials as the form would, with a fixed secret and the built-in callback.
std::shared_ptr<const SchwabCredentials> Typed(std::string_view key) {
    auto credentials = std::make_shared<SchwabCredentials>();
    credentials->appKey.assign(key);
    credentials->appSecret.assign("app secret");
    credentials->callbackUrl.assign(BuiltInSchwabCallbackUrl);
    return credentials;
}

// A return with a code and the 43-character state the first test finds in the opened URL, so the
// coordinator takes it as the waiting attempt's return.
const std::string Answer = "?code=C1&state=" + std::string(43, 'S');

class SchwabSignInLoopTest : public ::testing::Test {
protected:
    ImGuiHarness harness;
    // Shared with the loop through doors; schwab is a plain reference that stays valid because the
    // fixture keeps schwabDoor alive.
    std::shared_ptr<FakeSchwabDoor> schwabDoor = std::make_shared<FakeSchwabDoor>();
    FakeSchwabDoor& schwab = *schwabDoor;
    ShellProviders doors{nullptr, std::make_shared<NoIbkrDoor>(), schwabDoor, nullptr};
    FakeHandoff handoff;
    FakeShellWindow window;
    FakeSettingsFileSystem files;
    std::unique_ptr<MainWindowView> view;
    std::unique_ptr<ShellLoop> loop;

    void SetUp() override {
        ApplicationSettings settings;
        settings.consentFlag1 = settings.consentFlag2 = true;
        settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
        settings.brokerProvider = BrokerProvider::CharlesSchwab;
        ShellLoopDependencies dependencies;
        dependencies.providers = &doors;
        dependencies.settingsFiles = &files;
        dependencies.handoff = &handoff;
        dependencies.window = &window;
        // The order is loop, initial provider, view, then InitializeView to join them;
        // SettleKeyringCalls lets keyring work begun during setup finish before any test acts.
        loop = std::make_unique<ShellLoop>(dependencies);
        loop->ConstructInitialProvider(settings);
        view = std::make_unique<MainWindowView>(harness.Fonts(), IconAtlasViews{}, std::move(settings),
                                                std::vector<vantora::speech::VoiceTableEntry>{}, nullptr, nullptr);
        loop->InitializeView(*view);
        SettleKeyringCalls(*loop);
    }
    void TearDown() override {
        // Opens the gate before the loop is destroyed, so no exchange is left blocked in
        // PostTokenRequest during teardown.
        schwab.transport.Open();
        loop.reset();
    }

    void Act(std::int32_t action, std::shared_ptr<const SchwabCredentials> credentials = nullptr,
             bool useSaved = false) {
        UiCommands commands;
        commands.provider = BrokerProvider::CharlesSchwab;
        commands.schwab = SchwabAction{action, useSaved, std::move(credentials)};
        // ASSERT inside a void helper returns only from Act; the calling test goes on with a fatal
        // failure recorded.
        ASSERT_TRUE(loop->CarryOut(std::move(commands)));
        // Settling here means the form state checked right after Act reflects the action's
        // immediate effects.
        SettleKeyringCalls(*loop);
    }
    // Runs passes until the form reaches the state; the deadline only turns a hang into a failure.
    bool PassUntil(SchwabSignInState state) {
        return PassUntil([&] { return FormState() == state; });
    }
    bool PassUntil(const std::function<bool()>& reached) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Each pass polls keyring results before the sign-in, and the 1 ms sleep gives the
        // exchange and launcher threads time to run.
        while (!reached()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            loop->PollKeyringResults();
            loop->PollSchwabSignIn();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    SchwabSignInState FormState() { return view->State().schwabSignInState; }
    const std::string& FormText() { return view->State().schwabStatusText; }
};

// One full round: typed credentials through the view's factory, a duplicated browser return, the
// token exchange, then sign-out.
TEST_F(SchwabSignInLoopTest, SignInThroughTheBrowserReturnThenSignOut) {
    // The form's typed key and secret reach the sign-in through the factory the shell hands the view.
    ASSERT_TRUE(view->State().makeSchwabCredentials);
    vantora::broker::sensitive::SensitiveString key, secret;
    key.assign("APPKEY");
    secret.assign("app secret");
    Act(SchwabAction::SignIn,
        view->State().makeSchwabCredentials(std::move(key), std::move(secret), BuiltInSchwabCallbackUrl));
    // The return channel is started once for this sign-in.
    EXPECT_EQ(handoff.starts, 1);
    ASSERT_EQ(schwab.openedUrls.size(), 1u);
    // The opened URL carries the same state that Answer returns, which is why Answer is accepted.
    EXPECT_NE(schwab.openedUrls[0].find("state=" + std::string(43, 'S')), std::string::npos);
    EXPECT_EQ(FormState(), SchwabSignInState::SigningIn);
    EXPECT_EQ(FormText(), "Finish sign-in in your browser, then open Vantora when prompted");

    // Neither the browser return nor the token exchange wakes the loop: it must keep polling.
    EXPECT_TRUE(loop->IsSchwabSignInWaiting());
    handoff.Deliver(Answer);
    // The browser may deliver the same return twice; only the first reaches the coordinator.
    handoff.Deliver(Answer);
    // The first poll takes the return and raises the window once; the duplicate raises nothing
    // more.
    EXPECT_TRUE(loop->PollSchwabSignIn());
    EXPECT_EQ(window.raises, 1);
    ASSERT_TRUE(PassUntil(SchwabSignInState::SignedIn)) << FormText();
    EXPECT_EQ(FormText(), "Schwab sign-in complete");
    EXPECT_FALSE(loop->IsSchwabSignInWaiting());
    // The entry holds the refresh token from TokenBody and the key typed into the form.
    EXPECT_EQ(schwab.RefreshToken(), "RT.y-2");
    EXPECT_EQ(schwab.savedAppKey, "APPKEY");

    // Sign-out deletes the saved authorization on a later pass.
    Act(SchwabAction::SignOut);
    EXPECT_EQ(FormState(), SchwabSignInState::SigningOut);
    ASSERT_TRUE(PassUntil(SchwabSignInState::Idle));
    EXPECT_EQ(FormText(), "Signed out");
    EXPECT_FALSE(schwab.Saved());
}

// A keyring that cannot be reached when signing out deleted nothing: the form must not say "Signed out".
TEST_F(SchwabSignInLoopTest, ASignOutTheKeyringDidNotConfirmSaysSo) {
    {
        // Seeds an entry directly under the door's mutex, as a previous sign-in would have left
        // it.
        const std::lock_guard lock(schwab.mutex);
        schwab.savedRefreshToken = "RT";
    }
    schwab.deleteSucceeds = false;
    Act(SchwabAction::SignOut);
    ASSERT_TRUE(PassUntil(SchwabSignInState::SignOutFailed)) << FormText();
    EXPECT_EQ(FormText(), "Saved Schwab authorization could not be deleted");
    EXPECT_TRUE(schwab.Saved());
    // Exactly one error stage is logged, the failed deletion.
    EXPECT_EQ(schwab.errors, std::vector<std::string>{"credential_delete"});
}

TEST_F(SchwabSignInLoopTest, RejectedReturnsAndOutcomesReachTheForm) {
    struct Case {
        std::string query;
        std::int32_t httpStatus;
        std::string text;
    };
    // Each case gives the returned query, the token endpoint's status and the expected text: a
    // wrong state of the same length, no state, a state with a control character, a denial, and a
    // valid return whose exchange gets 400.
    const std::vector<Case> cases{
        {"?code=C1&state=" + std::string(43, 'T'), 200, "The returned Schwab state did not match"},
        {"?code=C1", 200, "Schwab returned an invalid sign-in response"},
        {"?code=C1&state=S\x7f", 200, "Schwab returned an invalid sign-in response"},
        {"?error=access_denied&state=" + std::string(43, 'S'), 200, "Schwab sign-in was denied"},
        {Answer, 400, "Schwab rejected the authorization exchange"},
    };
    // Attempts run back to back in one fixture, each new sign-in starting from the previous
    // SignInFailed.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        schwab.transport.status = item.httpStatus;
        Act(SchwabAction::SignIn, Typed("APPKEY"));
        ASSERT_EQ(FormState(), SchwabSignInState::SigningIn);
        handoff.Deliver(item.query);
        ASSERT_TRUE(PassUntil(SchwabSignInState::SignInFailed));
        EXPECT_EQ(FormText(), item.text);
    }
}

// Failure points in turn: no return channel, no saved configuration, an invalid key, a failed
// launch, then a return channel that fails mid-wait.
TEST_F(SchwabSignInLoopTest, StartFailuresEndTheAttempt) {
    handoff.startResult = HandoffStartResult::HeldElsewhere;
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    EXPECT_EQ(FormText(), "The secure browser return channel could not be started");
    // The attempt ends before any URL is opened.
    EXPECT_TRUE(schwab.openedUrls.empty());

    handoff.startResult = HandoffStartResult::Running;
    Act(SchwabAction::SignIn, nullptr, true);
    EXPECT_EQ(FormText(), "No saved Schwab configuration is available");
    // Spaces and a control character make the key fail the credential check.
    Act(SchwabAction::SignIn, Typed("bad key with spaces\x7f"));
    EXPECT_EQ(FormText(), "Schwab application credentials are invalid");

    schwab.launchResult = BrowserLaunchResult::LaunchFailed;
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    EXPECT_EQ(FormState(), SchwabSignInState::SignInFailed);
    EXPECT_EQ(FormText(), "The Schwab sign-in page could not be opened");
    // The attempt was cancelled: its return is ignored.
    handoff.Deliver(Answer);
    // One poll suffices: the cancelled attempt's return leaves the text unchanged.
    loop->PollSchwabSignIn();
    EXPECT_EQ(FormText(), "The Schwab sign-in page could not be opened");
    EXPECT_EQ(schwab.errors.back(), "browser_launch_failed");
    // The log says why, so a missing opener can be installed.
    EXPECT_EQ(schwab.errorTexts.back(),
              "the Schwab sign-in page could not be opened: the browser opener xdg-open "
              "could not be started: No such file or directory");

    schwab.launchResult = BrowserLaunchResult::Opened;
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    // The return channel reports failure while the attempt waits for the browser.
    handoff.failed = true;
    loop->PollSchwabSignIn();
    EXPECT_EQ(FormText(), "Browser sign-in could not return to Vantora");
}

TEST_F(SchwabSignInLoopTest, SignOutWaitsForTheRunningExchange) {
    // The gate holds the exchange open, so the sign-out must wait for it rather than delete while
    // a save could still follow.
    schwab.transport.gated = true;
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    handoff.Deliver(Answer);
    loop->PollSchwabSignIn();
    ASSERT_EQ(FormState(), SchwabSignInState::Completing);
    // Ensures the exchange thread is inside the token call, not merely queued, before the sign-out
    // arrives.
    ASSERT_TRUE(schwab.transport.WaitEntered());
    Act(SchwabAction::SignOut);
    // Several passes with the gate shut: the sign-out stays pending and the loop keeps reporting a
    // wait.
    for (int pass = 0; pass < 5; ++pass)
        loop->PollSchwabSignIn();
    EXPECT_EQ(FormState(), SchwabSignInState::SigningOut);
    EXPECT_TRUE(loop->IsSchwabSignInWaiting());
    EXPECT_TRUE(schwab.coordinator.IsExchangeInProgress());
    // Releasing the gate lets the exchange end; only then does the deletion run.
    schwab.transport.Open();
    ASSERT_TRUE(PassUntil(SchwabSignInState::Idle));
    EXPECT_EQ(FormText(), "Signed out");
    EXPECT_FALSE(loop->IsSchwabSignInWaiting());
    // The cancelled exchange saved nothing that outlives the sign-out.
    EXPECT_FALSE(schwab.Saved());
}

// A sign-in asked for while a sign-out waits for the running exchange starts only once the sign-out is
// done: otherwise the deletion would remove what the sign-in saved.
TEST_F(SchwabSignInLoopTest, ASignInDuringASignOutStartsOnceTheSignOutIsDone) {
    schwab.transport.gated = true;
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    handoff.Deliver(Answer);
    loop->PollSchwabSignIn();
    ASSERT_TRUE(schwab.transport.WaitEntered());
    Act(SchwabAction::SignOut);
    // This sign-in arrives while the sign-out is still waiting on the gated exchange.
    Act(SchwabAction::SignIn, Typed("NEWKEY"));
    loop->PollSchwabSignIn();
    // No second page is opened while the sign-out waits.
    EXPECT_EQ(schwab.openedUrls.size(), 1u);
    schwab.transport.Open();
    ASSERT_TRUE(PassUntil(SchwabSignInState::SigningIn)) << FormText();
    EXPECT_EQ(FormText(), "Finish sign-in in your browser, then open Vantora when prompted");
    EXPECT_EQ(schwab.openedUrls.size(), 2u);
    // The new entry survives because it was saved only after the deletion had run.
    ASSERT_TRUE(schwab.Saved());
    EXPECT_EQ(schwab.savedAppKey, "NEWKEY");
}

TEST_F(SchwabSignInLoopTest, CompletedSignInWithoutAClientIsShownAsFailed) {
    // The exchange succeeds but CreateProvider returns null.
    schwab.refuseClient = true;
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    handoff.Deliver(Answer);
    ASSERT_TRUE(PassUntil(SchwabSignInState::SignInFailed)) << FormText();
    EXPECT_EQ(FormText(), "Saved Schwab authorization is invalid or inaccessible");
    EXPECT_EQ(view->Settings().connectionState, vantora::broker::ConnectionStateError);
    EXPECT_EQ(schwab.errors.back(), "credential_reload_failed");
}

TEST_F(SchwabSignInLoopTest, NewSignInStopsTheRunningClient) {
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    handoff.Deliver(Answer);
    ASSERT_TRUE(PassUntil(SchwabSignInState::SignedIn)) << FormText();
    // The first sign-in's client is running and has not been stopped.
    ASSERT_EQ(schwab.clientStops, 0);
    // The old client must not keep streaming (and overwrite the form) while the browser is open.
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    EXPECT_EQ(FormState(), SchwabSignInState::SigningIn);
    // Starting again stops that client exactly once before the browser opens.
    EXPECT_EQ(schwab.clientStops, 1);
}

TEST_F(SchwabSignInLoopTest, SwitchingProviderEndsTheWaitingSignIn) {
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    ASSERT_EQ(FormState(), SchwabSignInState::SigningIn);
    // The view's settings change first, as the form would, before the switch command is carried
    // out.
    view->Settings().brokerProvider = BrokerProvider::InteractiveBrokers;
    UiCommands commands;
    commands.provider = BrokerProvider::InteractiveBrokers;
    commands.providerSwitch = true;
    ASSERT_TRUE(loop->CarryOut(std::move(commands)));
    // A late browser return must not start an exchange for the abandoned attempt.
    EXPECT_EQ(schwab.coordinator.HandleReturnedUrl(std::string(BuiltInSchwabCallbackUrl) + Answer,
                                                   schwab.CurrentUnixSeconds()),
              vantora::broker::ReturnedUrlStatus::NothingPending);
}

// The opener's exit decides: one that fails ends the attempt with its reason in the log, one that ends well
// leaves the sign-in waiting for the browser's return.
TEST_F(SchwabSignInLoopTest, TheBrowserOpenersExitDecidesWhetherTheSignInGoesOn) {
    const vantora::testing::TemporaryFolder folder;
    const auto failing = folder.Path() / "failing-opener";
    // The failing opener writes a message naming its argument to stderr and exits 3; the other
    // exits 0 without output.
    std::ofstream(failing) << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    const auto opening = folder.Path() / "opening-opener";
    std::ofstream(opening) << "#!/bin/sh\nexit 0\n";
    for (const auto& script : {failing, opening})
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    // A bound no opener reaches: the exit alone decides.
    schwab.opener = std::make_unique<vantora::platform::linux::LinuxBrowserLauncher>(failing.string(), 600s);
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    EXPECT_EQ(FormState(), SchwabSignInState::SigningIn);
    ASSERT_TRUE(PassUntil(SchwabSignInState::SignInFailed)) << FormText();
    EXPECT_EQ(FormText(), "The Schwab sign-in page could not be opened");
    EXPECT_EQ(view->Settings().connectionState, vantora::broker::ConnectionStateError);
    EXPECT_FALSE(loop->IsSchwabSignInWaiting());
    EXPECT_EQ(schwab.errors, std::vector<std::string>{"browser_launch_failed"});
    EXPECT_EQ(schwab.errorTexts.back(), "the Schwab sign-in page could not be opened: the browser opener " +
                                            failing.string() +
                                            " exited with status 3: xdg-open: no method available for opening '<URL>'");
    // A failed opener logs no launch info.
    EXPECT_TRUE(schwab.infos.empty());
    // The attempt was cancelled: its return is ignored.
    handoff.Deliver(Answer);
    loop->PollSchwabSignIn();
    EXPECT_EQ(FormState(), SchwabSignInState::SignInFailed);

    schwab.opener = std::make_unique<vantora::platform::linux::LinuxBrowserLauncher>(opening.string(), 600s);
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    // The info entry appears only once the opener has exited well, so the test waits for it.
    ASSERT_TRUE(PassUntil([&] { return !schwab.infos.empty(); }));
    EXPECT_EQ(schwab.infos, std::vector<std::string>{"browser_launched"});
    EXPECT_EQ(FormState(), SchwabSignInState::SigningIn);
    EXPECT_EQ(FormText(), "Finish sign-in in your browser, then open Vantora when prompted");
    EXPECT_TRUE(loop->IsSchwabSignInWaiting());
    // The single error is still the first script's.
    EXPECT_EQ(schwab.errors.size(), 1u);
}

// An outcome counts only for the launch of the sign-in that still waits for its browser return.
TEST_F(SchwabSignInLoopTest, OnlyTheWaitingSignInsLaunchOutcomeCounts) {
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    Act(SchwabAction::CancelSignIn);
    Act(SchwabAction::SignIn, Typed("APPKEY"));
    // The scripted browser numbered the two launches 1 and 2.
    ASSERT_EQ(schwab.scripted.opened.size(), 2u);
    // The cancelled attempt's opener fails late.
    schwab.scripted.outcomes.push_back({1, false, "the browser opener xdg-open exited with status 3"});
    loop->PollSchwabSignIn();
    EXPECT_EQ(FormState(), SchwabSignInState::SigningIn);
    EXPECT_TRUE(schwab.errors.empty());

    // The browser's return came before its opener ended: the page evidently opened.
    handoff.Deliver(Answer);
    loop->PollSchwabSignIn();
    ASSERT_EQ(FormState(), SchwabSignInState::Completing);
    // Launch 2's failure comes after its return, which already proved the page opened, so it is
    // ignored too.
    schwab.scripted.outcomes.push_back({2, false, "the browser opener xdg-open exited with status 1"});
    ASSERT_TRUE(PassUntil(SchwabSignInState::SignedIn)) << FormText();
    EXPECT_TRUE(schwab.errors.empty());
}

}  // namespace
