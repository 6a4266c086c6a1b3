// The Schwab sign-in steps of the main loop: browser returns from the hand-off channel, a pending
// sign-out, finished sign-ins, and the form's sign-in, cancel, retry and sign-out actions.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "auth/Handoff.h"
#include "broker/schwab/SchwabAuthorizationCoordinator.h"
#include "broker/schwab/SchwabCredentialStore.h"
#include "broker/schwab/SchwabCredentials.h"
#include "shell/LoggedCredentialStore.h"
#include "shell/ProviderConstruction.h"
#include "shell/ShellLoop.h"
#include "ui/MainWindowView.h"
#include "ui/SchwabCallbackUrl.h"

using vantora::broker::AuthorizationBeginStatus;
using vantora::broker::AuthorizationOutcome;
using vantora::broker::ConnectionStateError;
using vantora::broker::ConnectionStateNotConfigured;
using vantora::broker::ReturnedUrlStatus;
using vantora::broker::SchwabAuthorizationResult;
using vantora::broker::SchwabCredentials;
using vantora::broker::sensitive::SensitiveString;

namespace {

// Shown both after a sign-out and after a cancel when no configuration is saved.
constexpr const char* EnterCredentialsText = "Enter your Schwab application credentials";
// The longest accepted query, counted in chars including its leading '?'. A longer query is
// refused.
constexpr std::size_t MaxCallbackQueryUnits = 16308;

// Text for a finished sign-in that did not complete. Complete never reaches here, and any outcome
// not listed gets the generic text.
std::string_view AuthorizationErrorText(AuthorizationOutcome outcome) {
    switch (outcome) {
    case AuthorizationOutcome::ProviderDenied:
        return "Schwab sign-in was denied";
    case AuthorizationOutcome::ExchangeNotCompleted:
        return "Schwab sign-in could not be completed";
    case AuthorizationOutcome::HttpStatusRejected:
        return "Schwab rejected the authorization exchange";
    case AuthorizationOutcome::InvalidTokenResponse:
        return "Schwab returned an invalid authorization response";
    case AuthorizationOutcome::SaveFailed:
        return "Schwab authorization could not be saved securely";
    default:
        return "Schwab authorization failed";
    }
}

// Text for a BeginAuthorization status other than Started. OpenSchwabSignIn passes only failed
// statuses.
std::string_view BeginFailureText(AuthorizationBeginStatus status) {
    switch (status) {
    case AuthorizationBeginStatus::ExchangeInProgress:
        return "A Schwab authorization exchange is still in progress";
    case AuthorizationBeginStatus::CredentialsInvalid:
        return "Schwab application credentials are invalid";
    case AuthorizationBeginStatus::StateNotProduced:
        return "Secure Schwab sign-in state could not be created";
    default:
        return "The Schwab sign-in URL could not be created";
    }
}

}  // namespace

// The built-in relay page's URI with the query handed over; false (out untouched) for a query that is
// empty, too long or holds a control or non-ASCII unit.
bool BuildSchwabCallbackUri(const AuthorizationCallback& callback, SensitiveString& out) {
    const std::string_view query = callback.query.view();
    // The query is appended straight after the relay page's URL, so it must carry its own '?'. For
    // example, "?a=b" yields that URL followed by "?a=b".
    if (callback.provider != AuthorizationCallback::SchwabProvider || query.empty() || query[0] != '?' ||
        query.size() > MaxCallbackQueryUnits)
        return false;
    // Built in a local first, so out stays untouched when a later unit is refused.
    SensitiveString uri;
    uri.reserve(BuiltInSchwabCallbackUrl.size() + query.size());
    uri += BuiltInSchwabCallbackUrl;
    for (const char unit : query) {
        const auto byte = static_cast<unsigned char>(unit);
        // The unsigned cast makes every byte above 127 compare as large, even where char is
        // signed.
        if (byte == 0 || byte >= 127)
            return false;
        uri.push_back(unit);
    }
    out = std::move(uri);
    return true;
}

bool ShellLoop::IsSchwabSelected() const {
    return Settings().brokerProvider == BrokerProvider::CharlesSchwab;
}

void ShellLoop::SetSchwabStatus(SchwabSignInState state, std::string text) {
    SetSchwabSignInStatus(*dependencies_.view, state, schwabConfigurationSaved_, std::move(text));
}

// The keyring kept the old key: the form says so until the user acts on it again, whatever a
// provider restarted meanwhile answers (its state reaches the status bar).
void ShellLoop::ShowSchwabRefusal(std::string failure) {
    ShowSchwabSaveRefusal(*dependencies_.view, schwabConfigurationSaved_, std::move(failure));
}

// A failure the form shows with the connection error state.
void ShellLoop::FailSchwab(SchwabSignInState state, std::string text) {
    // text is copied for the form before it is moved into the placeholders.
    SetSchwabStatus(state, text);
    ShowPlaceholders(ConnectionStateError, std::move(text));
}

// The factory that turns the Schwab form's typed key and secret into a record.
void ShellLoop::InitializeSchwabView(MainWindowView& view) {
    // The record is handed back as shared_ptr to const, so its holders can read it but not change
    // it. callbackUrl is copied out of the view's string_view.
    SetSchwabCredentialsFactory(
        view, [](vantora::broker::sensitive::SensitiveString appKey,
                 vantora::broker::sensitive::SensitiveString appSecret, std::string_view callbackUrl) {
            auto credentials = std::make_shared<vantora::broker::SchwabCredentials>();
            credentials->appKey = std::move(appKey);
            credentials->appSecret = std::move(appSecret);
            credentials->callbackUrl = callbackUrl;
            return std::shared_ptr<const vantora::broker::SchwabCredentials>(std::move(credentials));
        });
}

// Schwab became the provider: the form shows a pending or failed sign-out, else what is saved.
void ShellLoop::ShowSchwabAfterSwitch() {
    // A pending sign-out outranks a failed one, and only when neither applies is the keyring read
    // again.
    if (signOutPending_) {
        SetSchwabStatus(SchwabSignInState::SigningOut, "Signing out of Schwab");
        ShowPlaceholders(vantora::broker::ConnectionStateConnecting, "Signing out of Schwab");
    } else if (signOutFailed_) {
        FailSchwab(SchwabSignInState::SignOutFailed, signOutFailure_);
    } else {
        RestartSchwabProvider("Saved Schwab authorization is ready");
    }
}

bool ShellLoop::PollSchwabSignIn() {
    // Order matters. A failed launch clears pendingSignIn_ first, so a callback taken in the same
    // pass for that session is ignored. A pending sign-out comes next, then results.
    // PollSchwabSignOut always returns false, so submitting a deletion alone reports no change.
    bool changed = PollBrowserLaunch();
    changed |= PollBrowserCallbacks();
    changed |= PollSchwabSignOut();
    changed |= PollSchwabResults();
    return changed;
}

// The opener's outcome decides whether the sign-in goes on: one that failed leaves nothing for the user
// to finish in a browser. Once the browser return was accepted, the page evidently opened.
bool ShellLoop::PollBrowserLaunch() {
    auto& schwab = *dependencies_.providers->schwab;
    bool taken = false;
    BrowserLaunchOutcome outcome;
    // Drains every outcome known so far. Outcomes of older launches are consumed and ignored, yet
    // still count as taken.
    while (schwab.TakeLaunchOutcome(outcome)) {
        taken = true;
        if (outcome.launch != pendingLaunch_)
            continue;
        // Cleared for either outcome, so this launch is settled once.
        pendingLaunch_ = 0;
        if (outcome.opened) {
            schwab.LogInfo("browser_launched", ActiveSymbol(), "the Schwab sign-in page was opened");
        } else if (pendingSignIn_ != 0 && pendingSignIn_ != acceptedSignIn_) {
            FailBrowserLaunch("browser_launch_failed",
                              "the Schwab sign-in page could not be opened: " + outcome.reason);
        }
    }
    return taken;
}

void ShellLoop::FailBrowserLaunch(std::string_view stage, std::string_view message) {
    auto& schwab = *dependencies_.providers->schwab;
    // pendingSignIn_ goes to 0 last, which makes PollBrowserCallbacks and PollSchwabResults ignore
    // anything further from this session. Unlike FailSchwab, the form is updated whichever
    // provider is selected. It passes true because a browser only opens after the configuration
    // was saved.
    schwab.Coordinator().CancelAuthorization();
    schwab.LogError(stage, ActiveSymbol(), message);
    SetSchwabSignInStatus(*dependencies_.view, SchwabSignInState::SignInFailed, true,
                          "The Schwab sign-in page could not be opened");
    ShowPlaceholders(ConnectionStateError, "The Schwab sign-in page could not be opened");
    pendingSignIn_ = 0;
}

bool ShellLoop::PollBrowserCallbacks() {
    auto* handoff = dependencies_.handoff;
    // Polled only once BeginSchwabSignIn has started the channel. handoffRunning_ stays set after
    // a sign-in ends, so later callbacks are still drained.
    if (!handoffRunning_ || handoff == nullptr)
        return false;
    auto& schwab = *dependencies_.providers->schwab;
    // A failed server stops the polling until a new sign-in restarts it. Any waiting session is
    // dropped, but the form changes only while Schwab is selected. This returns true even when no
    // sign-in was waiting.
    if (handoff->HandoffServerFailed()) {
        handoffRunning_ = false;
        schwab.Coordinator().CancelAuthorization();
        schwab.LogError("callback_handoff_failed", ActiveSymbol(), "the secure browser return channel stopped");
        if (pendingSignIn_ != 0) {
            pendingSignIn_ = 0;
            if (IsSchwabSelected())
                FailSchwab(SchwabSignInState::SignInFailed, "Browser sign-in could not return to Vantora");
        }
        return true;
    }
    bool taken = false;
    AuthorizationCallback callback;
    // Every callback is cleared, matching or not, so no query lingers. One is handled only while
    // Schwab is selected and a sign-in waits whose return was not yet accepted, so a second return
    // for the same session is dropped.
    while (handoff->TakeCallback(callback)) {
        taken = true;
        if (callback.provider == AuthorizationCallback::SchwabProvider && pendingSignIn_ != 0 &&
            pendingSignIn_ != acceptedSignIn_ && IsSchwabSelected()) {
            HandleBrowserCallback(callback);
        }
        callback.Clear();
    }
    return taken;
}

void ShellLoop::HandleBrowserCallback(AuthorizationCallback& callback) {
    auto& schwab = *dependencies_.providers->schwab;
    SensitiveString uri;
    if (!BuildSchwabCallbackUri(callback, uri)) {
        schwab.Coordinator().CancelAuthorization();
        schwab.LogError("callback_handoff_invalid", ActiveSymbol(), "the browser return response was invalid");
        FailSchwab(SchwabSignInState::SignInFailed, "Schwab returned an invalid sign-in response");
        pendingSignIn_ = 0;
        return;
    }
    // uri is reset as soon as the coordinator has seen it.
    const ReturnedUrlStatus status = schwab.Coordinator().HandleReturnedUrl(uri, schwab.CurrentUnixSeconds());
    uri.Reset();
    switch (status) {
    // pendingSignIn_ is kept, so the session's result is still matched in PollSchwabResults.
    // acceptedSignIn_ makes any further return or launch failure for this session ignored.
    case ReturnedUrlStatus::Accepted:
    case ReturnedUrlStatus::ProviderDenied:
    case ReturnedUrlStatus::ExchangeInProgress:
    case ReturnedUrlStatus::ExchangeNotStarted:
        acceptedSignIn_ = pendingSignIn_;
        // A window is optional. When present, a minimized one is restored before it is raised.
        if (dependencies_.window != nullptr) {
            if (dependencies_.window->IsMinimized())
                dependencies_.window->Restore();
            dependencies_.window->BringToFront();
        }
        SetSchwabStatus(SchwabSignInState::Completing, "Completing Schwab sign-in");
        ShowPlaceholders(vantora::broker::ConnectionStateConnecting, "Completing Schwab sign-in");
        return;
    default:
        break;
    }
    // Every other status ends the session, both in the coordinator and here.
    schwab.Coordinator().CancelAuthorization();
    pendingSignIn_ = 0;
    // Statuses not named here fall through to the invalid-response text.
    const char* text = status == ReturnedUrlStatus::StateMismatch    ? "The returned Schwab state did not match"
                       : status == ReturnedUrlStatus::ClockInvalid   ? "The system clock is invalid"
                       : status == ReturnedUrlStatus::NothingPending ? "No Schwab sign-in is waiting for a response"
                                                                     : "Schwab returned an invalid sign-in response";
    FailSchwab(SchwabSignInState::SignInFailed, text);
}

bool ShellLoop::PollSchwabSignOut() {
    auto& schwab = *dependencies_.providers->schwab;
    // The deletion waits while an exchange runs, so tokens that exchange saves cannot be written
    // after the deletion. signOutDeleting_ stops a second submission while the first is queued or
    // running.
    if (!signOutPending_ || signOutDeleting_ || schwab.Coordinator().IsExchangeInProgress())
        return false;
    signOutDeleting_ = true;
    keyring_.Submit<KeyringWrite>([door = dependencies_.providers->schwab] { return door->DeleteCredentials(); },
                                  [this](KeyringWrite& deleted) { FinishSchwabSignOut(deleted); },
                                  KeyringWorker::AtStop::Run);
    // Nothing reached the view yet. The deletion's result arrives later through the keyring
    // worker.
    return false;
}

// Whatever came after it, the deletion's result is what is saved now.
void ShellLoop::FinishSchwabSignOut(const KeyringWrite& deleted) {
    // A sign-in queued behind the sign-out is taken out whatever happens. It starts only after a
    // done deletion while Schwab is selected, and otherwise it is dropped.
    signOutDeleting_ = false;
    signOutPending_ = false;
    std::optional<SchwabAction> signIn = std::exchange(signInAfterSignOut_, std::nullopt);
    if (deleted.done) {
        // A done deletion means nothing is saved, including when there was nothing to delete.
        schwabConfigurationSaved_ = false;
        signOutFailed_ = false;
        if (!IsSchwabSelected())
            return;
        if (signIn) {
            BeginSchwabSignIn(*signIn);
            return;
        }
        SetSchwabStatus(SchwabSignInState::Idle, "Signed out");
        ShowPlaceholders(ConnectionStateNotConfigured, EnterCredentialsText);
        return;
    }
    dependencies_.providers->schwab->LogError("credential_delete", ActiveSymbol(),
                                              "saved authorization could not be deleted");
    signOutFailed_ = true;
    // Kept so that ShowSchwabAfterSwitch shows it again if Schwab is selected later.
    signOutFailure_ = WithKeyringReason("Saved Schwab authorization could not be deleted", deleted.reason);
    if (IsSchwabSelected())
        FailSchwab(SchwabSignInState::SignOutFailed, signOutFailure_);
}

bool ShellLoop::PollSchwabResults() {
    auto& schwab = *dependencies_.providers->schwab;
    bool taken = false;
    SchwabAuthorizationResult result;
    while (schwab.Coordinator().TakeAuthorizationResult(result)) {
        taken = true;
        // A result for any session but the waiting one, or one arriving while another provider is
        // selected, is discarded with its tokens wiped.
        if (result.sessionId != pendingSignIn_ || !IsSchwabSelected()) {
            result.tokens.Wipe();
            continue;
        }
        pendingSignIn_ = 0;
        if (result.outcome == AuthorizationOutcome::Complete) {
            // The connection-test client is stopped and its version reset before the configuration
            // is read back.
            StopAndReleaseProvider(testClient_);
            testVersion_ = 0;
            // The credentials are saved; the client starts from them with the tokens the sign-in issued,
            // once they are read back. The form shows the sign-in completing meanwhile.
            auto tokens = std::make_shared<vantora::broker::SchwabTokenSet>(std::move(result.tokens));
            // The current action. Any action taken before the read answers supersedes this
            // sign-in, and the tokens are then wiped unused.
            const std::uint64_t ticket = action_;
            // The tokens sit in a shared_ptr so the completion can move them out once. The Wipe
            // after it clears what is left, on both paths.
            keyring_.Submit<SchwabConfigurationRead>(
                [door = dependencies_.providers->schwab] { return door->LoadConfiguration(); },
                [this, ticket, tokens](SchwabConfigurationRead& read) {
                    if (ticket == action_)
                        ShowCompletedSignIn(read, std::move(*tokens));
                    tokens->Wipe();
                },
                KeyringWorker::AtStop::Drop);
        } else {
            FailSchwab(SchwabSignInState::SignInFailed, std::string(AuthorizationErrorText(result.outcome)));
        }
        // Wiped in every case: what remains after the move on Complete, or the untouched tokens of
        // a failed outcome.
        result.tokens.Wipe();
    }
    return taken;
}

void ShellLoop::ShowCompletedSignIn(SchwabConfigurationRead& read, vantora::broker::SchwabTokenSet tokens) {
    AdoptSchwabConfiguration(read, std::move(tokens));
    // active_ tells whether adopting the read produced a client.
    if (active_) {
        SetSchwabSignInStatus(*dependencies_.view, SchwabSignInState::SignedIn, true, "Schwab sign-in complete");
        // An empty message leaves the status text to the connecting state.
        SubscribeIfReady(vantora::broker::ConnectionStateConnecting, {});
        return;
    }
    // What the sign-in just saved cannot be read back: a failure, not a ready configuration.
    dependencies_.providers->schwab->LogError("credential_reload_failed", ActiveSymbol(),
                                              "saved authorization is invalid or inaccessible");
    FailSchwab(SchwabSignInState::SignInFailed,
               WithKeyringReason("Saved Schwab authorization is invalid or inaccessible", read.reason));
}

void ShellLoop::CarryOutSchwab(const SchwabAction& action) {
    auto& schwab = *dependencies_.providers->schwab;
    switch (action.action) {
    // Each of the four actions supersedes earlier keyring results first. An unknown action changes
    // nothing, not even the action count.
    case SchwabAction::SignIn:
        Supersede();
        // The sign-out comes first: its deletion must not remove what this sign-in saves.
        if (signOutPending_) {
            // Only the latest sign-in asked for during a sign-out is kept, and FinishSchwabSignOut
            // starts it.
            signInAfterSignOut_ = action;
            return;
        }
        BeginSchwabSignIn(action);
        return;
    case SchwabAction::CancelSignIn:
        Supersede();
        // Cancel forgets a sign-in queued behind a sign-out, but the sign-out itself goes on.
        signInAfterSignOut_.reset();
        schwab.Coordinator().CancelAuthorization();
        SetSchwabStatus(SchwabSignInState::Idle, "Sign-in canceled");
        ShowPlaceholders(ConnectionStateNotConfigured, schwabConfigurationSaved_
                                                           ? "Saved Schwab configuration is ready for sign-in"
                                                           : EnterCredentialsText);
        pendingSignIn_ = 0;
        return;
    case SchwabAction::Retry:
        Supersede();
        // Stops both clients and any session, then reads the saved configuration afresh.
        StopProviders();
        schwab.Coordinator().CancelAuthorization();
        pendingSignIn_ = 0;
        RestartSchwabProvider("Retrying Schwab connection");
        return;
    case SchwabAction::SignOut:
        Supersede();
        signInAfterSignOut_.reset();
        StopProviders();
        schwab.Coordinator().CancelAuthorization();
        signOutFailed_ = false;
        // Nothing is deleted here. The flag makes PollSchwabSignOut submit the deletion on a later
        // pass, once no exchange runs.
        signOutPending_ = true;
        // Before the deletion is even asked for: a quit may cut the deletion off, or come before it.
        if (!schwab.RecordSignOut())
            schwab.LogError("sign_out_record", ActiveSymbol(),
                            "the sign-out could not be recorded on disk; a quit before its deletion ends would leave "
                            "the authorization saved");
        SetSchwabStatus(SchwabSignInState::SigningOut, "Signing out of Schwab");
        ShowPlaceholders(vantora::broker::ConnectionStateConnecting, "Signing out of Schwab");
        pendingSignIn_ = 0;
        return;
    default:
        return;
    }
}

void ShellLoop::BeginSchwabSignIn(const SchwabAction& action) {
    auto& schwab = *dependencies_.providers->schwab;
    // Started on every sign-in. Without a running channel the sign-in fails before StopProviders,
    // so the current client keeps running.
    handoffRunning_ = dependencies_.handoff != nullptr && dependencies_.handoff->Start() == HandoffStartResult::Running;
    if (!handoffRunning_) {
        FailSchwab(SchwabSignInState::SignInFailed, "The secure browser return channel could not be started");
        return;
    }
    // The running client would keep publishing over the sign-in's state while the browser is open.
    StopProviders();
    schwab.Coordinator().CancelAuthorization();
    // Ties both paths' keyring completions to this action, so a later action makes them moot.
    const std::uint64_t ticket = action_;
    if (action.useSavedConfiguration) {
        // A configuration save still under way ends first; when it failed, no sign-in opens with the
        // configuration it was to replace.
        const std::uint64_t save = schwabSaves_.UnderWay();
        keyring_.Submit<SchwabConfigurationRead>(
            [door = dependencies_.providers->schwab] { return door->LoadConfiguration(); },
            [this, ticket, save](SchwabConfigurationRead& read) {
                if (ticket != action_)
                    return;
                if (schwabSaves_.Failed(save)) {
                    ShowSchwabRefusal(schwabSaves_.Failure());
                    ShowPlaceholders(ConnectionStateError, schwabSaves_.Failure());
                    pendingSignIn_ = 0;
                    return;
                }
                schwabSaves_.WentOnWithTheSaved();
                schwabStatus_ = read.status;
                // Only status 0 (loaded) counts as saved and opens the browser. Unreadable and
                // nothing-saved fail with their own texts.
                schwabConfigurationSaved_ = schwabStatus_ == vantora::broker::SchwabCredentialsLoaded;
                if (schwabConfigurationSaved_)
                    OpenSchwabSignIn(read.credentials);
                else if (schwabStatus_ == vantora::broker::SchwabCredentialsUnreadable)
                    FailSchwabConfiguration(
                        WithKeyringReason("Saved credentials are invalid or inaccessible", read.reason));
                else
                    FailSchwabConfiguration("No saved Schwab configuration is available");
            },
            KeyringWorker::AtStop::Drop);
        return;
    }
    // The form sent no typed record, so there is nothing to save.
    if (!action.credentials) {
        FailSchwabConfiguration("Schwab application credentials are required");
        return;
    }
    // A fresh copy with the built-in relay URL, whatever URL the form gave. The view's shared
    // record stays untouched, and this copy is wiped after the save.
    auto credentials = std::make_shared<SchwabCredentials>();
    credentials->appKey = action.credentials->appKey;
    credentials->appSecret = action.credentials->appSecret;
    credentials->callbackUrl = BuiltInSchwabCallbackUrl;
    if (!vantora::broker::ValidateSchwabCredentials(*credentials) ||
        !vantora::broker::CanStoreSchwabCredentials(*credentials)) {
        FailSchwabConfiguration("Schwab application credentials are invalid");
        return;
    }
    schwabSaves_.Asked(ticket);
    // Read now. A sign-out asked for before the save runs makes the door store nothing, and
    // FinishSchwabConfigurationSave sees the count changed.
    const std::uint64_t signOuts = schwab.SignOutsAsked();
    keyring_.Submit<KeyringWrite>([door = dependencies_.providers->schwab, credentials,
                                   signOuts] { return door->SaveConfiguration(*credentials, signOuts); },
                                  [this, ticket, credentials, signOuts](KeyringWrite& saved) {
                                      FinishSchwabConfigurationSave(ticket, *credentials, saved, signOuts);
                                      // Wiped after the finish step used it, whatever the save
                                      // came to.
                                      credentials->Wipe();
                                  },
                                  KeyringWorker::AtStop::Run);
}

// Whatever came after it, a failed save is logged, and shown unless a later save replaced it; the
// sign-in it was for opens only when nothing came after it. A sign-out asked for after it wins: the
// save is over, and what it came to is the sign-out's to show.
void ShellLoop::FinishSchwabConfigurationSave(std::uint64_t ticket, SchwabCredentials& credentials,
                                              const KeyringWrite& saved, std::uint64_t signOuts) {
    auto& schwab = *dependencies_.providers->schwab;
    // A changed count means a sign-out came after this save was asked for. The save is ended with
    // no failure and nothing shown, and its failure is only logged as information.
    if (schwab.SignOutsAsked() != signOuts) {
        schwabSaves_.Ended(ticket, true, {}, false);
        if (!saved.done)
            schwab.LogInfo("credential_configuration_dropped", ActiveSymbol(),
                           "a configuration save asked for before the sign-out saved nothing: " + saved.reason);
        return;
    }
    const std::string failure =
        saved.done ? std::string()
                   : WithKeyringReason("Schwab application credentials could not be saved", saved.reason);
    const bool show = schwabSaves_.Ended(ticket, saved.done, failure, IsSchwabSelected());
    if (!saved.done) {
        dependencies_.providers->schwab->LogError("credential_configuration_failed", ActiveSymbol(), failure);
        // For the current action, a failure ends its sign-in outright. For an older one, the
        // refusal appears only if this save is still the form's latest.
        if (ticket == action_) {
            ShowSchwabRefusal(failure);
            ShowPlaceholders(ConnectionStateError, failure);
            pendingSignIn_ = 0;
            return;
        }
        if (show)
            ShowSchwabRefusal(failure);
        return;
    }
    // A done save marks the configuration loaded even when a later action means its sign-in no
    // longer opens.
    schwabStatus_ = vantora::broker::SchwabCredentialsLoaded;
    schwabConfigurationSaved_ = true;
    if (ticket == action_)
        OpenSchwabSignIn(credentials);
}

void ShellLoop::FailSchwabConfiguration(std::string text) {
    dependencies_.providers->schwab->LogError("credential_configuration_failed", ActiveSymbol(), text);
    FailSchwab(SchwabSignInState::SignInFailed, std::move(text));
    pendingSignIn_ = 0;
}

// The configuration is saved: the coordinator makes the authorization URL and the browser opens it.
void ShellLoop::OpenSchwabSignIn(SchwabCredentials& credentials) {
    auto& schwab = *dependencies_.providers->schwab;
    std::uint64_t session = 0;
    SensitiveString url;
    // credentials are wiped right after, started or not.
    const AuthorizationBeginStatus begun = schwab.Coordinator().BeginAuthorization(credentials, session, url);
    credentials.Wipe();
    if (begun != AuthorizationBeginStatus::Started) {
        url.Reset();
        FailSchwab(SchwabSignInState::SignInFailed, std::string(BeginFailureText(begun)));
        pendingSignIn_ = 0;
        return;
    }
    // Set before the launch, so FailBrowserLaunch clears it on either launch failure below.
    pendingSignIn_ = session;
    std::string launchFailure;
    // The opener writes its launch id into pendingLaunch_, which PollBrowserLaunch matches against
    // each outcome later.
    const BrowserLaunchResult launched = schwab.OpenInBrowser(url, pendingLaunch_, launchFailure);
    url.Reset();
    if (launched == BrowserLaunchResult::UrlRejected) {
        FailBrowserLaunch("browser_authorization_uri_invalid", "the Schwab authorization URL is invalid");
        return;
    }
    if (launched != BrowserLaunchResult::Opened) {
        FailBrowserLaunch("browser_launch_failed", "the Schwab sign-in page could not be opened: " + launchFailure);
        return;
    }
    // Whether the page opened is known once the opener ends or has run for a while (PollBrowserLaunch).
    SetSchwabSignInStatus(*dependencies_.view, SchwabSignInState::SigningIn, true,
                          "Finish sign-in in your browser, then open Vantora when prompted");
    ShowPlaceholders(vantora::broker::ConnectionStateConnecting, "Waiting for Schwab sign-in in your browser");
}

bool ShellLoop::FinishSchwabAtShutdown() {
    // Nothing the keyring answers from now on reaches a form.
    Supersede();
    signInAfterSignOut_.reset();
    // Captured first, because the deletion's completion clears signOutPending_ during the calls
    // below.
    const bool signingOut = signOutPending_;
    if (dependencies_.providers && dependencies_.providers->schwab) {
        auto& schwab = *dependencies_.providers->schwab;
        schwab.Coordinator().CancelAuthorization();
        // A cancelled exchange ends once its HTTP call returns; what it saved must not outlive the sign-out.
        while (signingOut && schwab.Coordinator().IsExchangeInProgress())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Submits the deletion now that no exchange runs. It does nothing when no sign-out is
        // pending or the deletion was already submitted.
        PollSchwabSignOut();
    }
    // The saves and the deletion asked for still run; the reads no longer matter.
    keyring_.Stop();
    // RunFinished after Stop lets the finished calls' completions run. That is how the deletion's
    // outcome settles signOutPending_ and signOutFailed_ before the return value is taken.
    keyring_.RunFinished();
    if (dependencies_.providers && dependencies_.providers->schwab) {
        dependencies_.providers->schwab->FinishSaves();
    }
    // True when no sign-out was pending, or when its deletion ran and was done. A deletion that
    // never completed leaves signOutPending_ set and gives false.
    return !signingOut || (!signOutPending_ && !signOutFailed_);
}
