// Index of this file
// - Start-up: the first provider and the view's first state
// - Polling: log failures and provider snapshots
// - Carrying out a pass's requests: logging, provider switch, Schwab, IB Gateway, Alpaca, symbols
// - Window placement, speech requests and shutdown
#include "shell/ShellLoop.h"

#include <utility>
#include <vector>

#include "app/SettingsFile.h"
#include "app/WindowOperations.h"
#include "broker/alpaca/AlpacaCredentialStore.h"
#include "broker/schwab/SchwabAuthorizationCoordinator.h"
#include "broker/schwab/SchwabCredentialStore.h"
#include "broker/schwab/SchwabCredentials.h"
#include "broker/schwab/SchwabTokenSet.h"
#include "platform/linux/system/DiagnosticLogger.h"
#include "shell/LoggedCredentialStore.h"
#include "shell/ProviderConstruction.h"
#include "shell/UiCommandsMerge.h"
#include "speech/SpeechRequestBuilder.h"
#include "speech/SpeechService.h"
#include "ui/CommandBarWatchlist.h"
#include "ui/MainWindowView.h"

using vantora::broker::AlpacaCredentialsLoaded;
using vantora::broker::AlpacaCredentialsUnreadable;
using vantora::broker::ConnectionState;
using vantora::broker::ConnectionStateConnecting;
using vantora::broker::ConnectionStateDisconnected;
using vantora::broker::ConnectionStateError;
using vantora::broker::ConnectionStateLive;
using vantora::broker::ConnectionStateNotConfigured;
using vantora::broker::MarketDataSnapshot;
namespace {

constexpr const char* SchwabInvalidText = "Saved Schwab credentials are invalid or inaccessible";
constexpr const char* SchwabEnterCredentialsText = "Enter your Schwab application credentials";
// Shown both at start-up and before each read of the saved Alpaca credentials.
constexpr const char* ReadingAlpacaText = "Reading saved Alpaca credentials";

// A new client starts out "Disconnected"; that is older than the subscription, so it must not replace
// what is shown until the client publishes for it.
void SubscribeNewClient(vantora::broker::MarketDataClient& client, std::uint64_t& knownVersion,
                        std::vector<std::string> symbols) {
    // When TryGetSnapshot yields a snapshot newer than knownVersion and its state is Disconnected,
    // knownVersion moves past it, so polling skips it. Any other state is left for the poll to
    // show. For example, with knownVersion 0 and the client at version 1 Disconnected,
    // knownVersion becomes 1.
    MarketDataSnapshot before;
    if (client.TryGetSnapshot(knownVersion, before) && before.state == ConnectionStateDisconnected) {
        knownVersion = before.version;
    }
    client.SetSymbols(std::move(symbols));
}

}  // namespace

// keyring_ takes the wake callback from the member dependencies_, not from the moved-from
// argument. This needs dependencies_ to be initialized before keyring_.
ShellLoop::ShellLoop(ShellLoopDependencies dependencies)
    : dependencies_(std::move(dependencies)), keyring_(dependencies_.wake) {}

ShellLoop::~ShellLoop() {
    // Releases both clients and drops the unlock watch, whose callback captures this.
    StopProviders();
}

ApplicationSettings& ShellLoop::Settings() const {
    return dependencies_.view->Settings();
}

const std::string& ShellLoop::ActiveSymbol() const {
    return Settings().activeSymbol;
}

bool ShellLoop::HasActiveProvider() const {
    return active_ != nullptr;
}

// Runs before the view exists. Only the IB Gateway client is built here. Alpaca and Schwab need
// keyring reads, so they are shown as Connecting and read in InitializeView.
void ShellLoop::ConstructInitialProvider(ApplicationSettings& settings) {
    switch (settings.brokerProvider) {
    case BrokerProvider::InteractiveBrokers:
        active_ = dependencies_.providers->ibkr->CreateProvider(settings.ibkrConnection);
        if (active_) {
            settings.connectionState = ConnectionStateDisconnected;
        } else {
            settings.connectionState = ConnectionStateNotConfigured;
            settings.statusText = "Enter IB Gateway connection settings";
        }
        break;
    case BrokerProvider::Alpaca:
        // The saved credentials are read once the view exists; meanwhile nothing is taken as missing.
        settings.connectionState = ConnectionStateConnecting;
        settings.statusText = ReadingAlpacaText;
        break;
    case BrokerProvider::CharlesSchwab:
        settings.connectionState = ConnectionStateConnecting;
        settings.statusText = ReadingSchwabConfigurationText;
        break;
    default:
        settings.connectionState = ConnectionStateNotConfigured;
        break;
    }
}

void ShellLoop::InitializeView(MainWindowView& view) {
    // Every other method dereferences dependencies_.view, so this must run before any poll or
    // CarryOut.
    dependencies_.view = &view;
    SetConnectionTestStatus(view, false, false, {});
    InitializeSchwabView(view);
    switch (Settings().brokerProvider) {
    case BrokerProvider::Alpaca:
        ReadSavedAlpacaCredentials();
        break;
    case BrokerProvider::CharlesSchwab:
        // The saved Schwab configuration comes through the keyring worker, and the result is shown
        // when PollKeyringResults runs it.
        RestartSchwabProvider("Saved Schwab authorization is ready");
        break;
    default:
        // The watchlist is empty at start, so nothing is subscribed yet.
        if (active_ && AreDisclosuresAccepted(Settings()) && !Settings().watchlist.empty()) {
            active_->SetSymbols(WatchlistSymbols(Settings()));
        }
        break;
    }
}

bool ShellLoop::PollKeyringResults() {
    // Finished keyring callbacks run first. A flag set by the unlock watcher then triggers one
    // re-read, and exchange clears the flag so the same unlock is not acted on twice.
    bool changed = keyring_.RunFinished();
    if (unlockSeen_.exchange(false)) {
        changed |= ReadAgainAfterUnlock();
    }
    return changed;
}

void ShellLoop::ReadAgainOnUnlock(BrokerProvider provider) {
    const auto& keyring = dependencies_.providers->keyring;
    if (!keyring) {
        return;
    }
    // Only one wait is kept, so a later call replaces it. The ticket action_ lets
    // ReadAgainAfterUnlock drop the re-read if any action came after the failed read.
    unlockWait_ = UnlockWait{provider, action_};
    // The watch is registered once. Its callback only sets the atomic flag and wakes the loop; the
    // read itself happens on the loop, in PollKeyringResults.
    if (!unlockWatch_) {
        unlockSeen_ = false;
        unlockWatch_ = keyring->WatchUnlock([this] {
            unlockSeen_ = true;
            if (dependencies_.wake) {
                dependencies_.wake();
            }
        });
    }
}

bool ShellLoop::ReadAgainAfterUnlock() {
    // The wait and the watch are consumed whatever follows, so one unlock leads to at most one
    // re-read.
    const std::optional<UnlockWait> wait = std::exchange(unlockWait_, std::nullopt);
    unlockWatch_.reset();
    unlockSeen_ = false;
    // Skipped when an action or a provider switch came after the failed read. What is shown then
    // is newer than a re-read would be.
    if (!wait || wait->action != action_ || wait->provider != Settings().brokerProvider) {
        return false;
    }
    if (wait->provider == BrokerProvider::Alpaca) {
        ReadSavedAlpacaCredentials();
    } else {
        RestartSchwabProvider("Saved Schwab authorization is ready");
    }
    return true;
}

void ShellLoop::PollLogFailure() {
    if (dependencies_.logger == nullptr) {
        return;
    }
    if (auto error = dependencies_.logger->TakeLastError()) {
        SetLoggingStatus(*dependencies_.view, false, std::move(*error));
        // Makes the next CarryOut mark the settings as changed, so they are saved on that pass.
        logFailureSeen_ = true;
    }
}

bool ShellLoop::PollProviders() {
    auto& view = *dependencies_.view;
    bool changed = false;
    // The test client is polled first. When it reaches Live it becomes active_ with activeVersion_
    // set to its version, so the poll of active_ below reports only later snapshots.
    if (testClient_) {
        MarketDataSnapshot snapshot;
        if (testClient_->TryGetSnapshot(testVersion_, snapshot)) {
            changed = true;
            testVersion_ = snapshot.version;
            if (snapshot.state == ConnectionStateLive) {
                // The old active client is released before the tested one takes its place.
                StopAndReleaseProvider(active_);
                active_ = std::move(testClient_);
                activeVersion_ = snapshot.version;
                testVersion_ = 0;
                SetConnectionTestStatus(view, alpacaConfigured_, false, "Connection verified");
                ApplyProviderUpdate(view, ConnectionStateLive, std::move(snapshot.quotes), {}, true);
            } else if (snapshot.state == ConnectionStateNotConfigured || snapshot.state == ConnectionStateError ||
                       snapshot.retryAt) {
                // A test answers at its first failure; the released client never tries again, so the
                // failure is final.
                std::string message =
                    snapshot.message.empty() ? "Alpaca credential validation failed" : std::move(snapshot.message);
                StopAndReleaseProvider(testClient_);
                testVersion_ = 0;
                SetConnectionTestStatus(view, alpacaConfigured_, true, "Connection test failed");
                // Without an active client the failure is shown in the quotes. Otherwise the
                // working connection stays shown, and only the test status reports the failure.
                if (!active_) {
                    ApplyProviderUpdate(view, ConnectionStateError, std::move(snapshot.quotes), std::move(message),
                                        false);
                }
            } else if (!active_) {
                ApplyProviderUpdate(view, vantora::broker::NormalizeConnectionState(snapshot.state),
                                    std::move(snapshot.quotes), std::move(snapshot.message), false, snapshot.retryAt);
            }
        }
    }
    if (active_) {
        MarketDataSnapshot snapshot;
        if (active_->TryGetSnapshot(activeVersion_, snapshot)) {
            changed = true;
            activeVersion_ = snapshot.version;
            if (Settings().brokerProvider == BrokerProvider::CharlesSchwab &&
                snapshot.state == ConnectionStateNotConfigured) {
                // The client lost its authorization: it is released and the user asked to sign in again.
                std::string message =
                    snapshot.message.empty() ? "Charles Schwab sign-in is required" : std::move(snapshot.message);
                StopAndReleaseProvider(active_);
                activeVersion_ = 0;
                SetSchwabSignInStatus(view, SchwabSignInState::Idle, schwabConfigurationSaved_, message);
                ApplyProviderUpdate(view, ConnectionStateNotConfigured, std::move(snapshot.quotes), std::move(message),
                                    false);
                // Returns at once because active_ is now null.
                return changed;
            }
            ApplyProviderUpdate(view, vantora::broker::NormalizeConnectionState(snapshot.state),
                                std::move(snapshot.quotes), std::move(snapshot.message), false, snapshot.retryAt);
        }
    }
    return changed;
}

void ShellLoop::ShowPlaceholders(ConnectionState state, std::string message) {
    ApplyProviderUpdate(*dependencies_.view, state, WatchlistPlaceholderQuotes(Settings()), std::move(message), false);
}

// The caller must have set active_. Without accepted disclosures or a watchlist, the client is
// left unsubscribed and Disconnected is shown.
void ShellLoop::SubscribeIfReady(ConnectionState shownState, std::string message) {
    if (AreDisclosuresAccepted(Settings()) && !Settings().watchlist.empty()) {
        ShowPlaceholders(shownState, std::move(message));
        SubscribeNewClient(*active_, activeVersion_, WatchlistSymbols(Settings()));
    } else {
        ShowPlaceholders(ConnectionStateDisconnected, {});
    }
}

// Steps run in this order: logging, then the provider switch, then only the selected provider's
// form, then symbols, then the window, then the save. A window failure returns false before the
// settings are saved.
bool ShellLoop::CarryOut(UiCommands commands) {
    auto& view = *dependencies_.view;
    if (logFailureSeen_) {
        commands.settingsChanged = true;
        logFailureSeen_ = false;
    }

    if (commands.logging && dependencies_.logger != nullptr) {
        if (*commands.logging) {
            std::string error;
            if (dependencies_.logger->EnableLogging(error)) {
                SetLoggingStatus(view, true, dependencies_.logger->CurrentFileName());
            } else {
                SetLoggingStatus(view, false, std::move(error));
            }
        } else {
            dependencies_.logger->DisableLogging();
            SetLoggingStatus(view, false, {});
        }
    }

    if (commands.providerSwitch) {
        SwitchProvider();
    }
    // Checked against the provider after SwitchProvider has run, so a form for the provider just
    // left is ignored.
    if (commands.schwab && Settings().brokerProvider == BrokerProvider::CharlesSchwab) {
        CarryOutSchwab(*commands.schwab);
    }
    if (commands.ibkr && Settings().brokerProvider == BrokerProvider::InteractiveBrokers) {
        ConnectIbkr(*commands.ibkr);
    }
    if (commands.alpaca && Settings().brokerProvider == BrokerProvider::Alpaca) {
        CarryOutAlpaca(*commands.alpaca);
    }
    if (commands.symbols) {
        CarryOutSymbols(std::move(*commands.symbols));
    }
    if (!ApplyWindow(commands)) {
        return false;
    }
    if (commands.settingsChanged) {
        SaveSettingsNow();
    }
    return true;
}

// Falls back to a generic phrase. For "a/b/settings.ini" it returns "a/b"; a path with no slash
// comes back whole.
std::string ShellLoop::SettingsFolder() const {
    std::string path;
    if (dependencies_.settingsFiles == nullptr || !SettingsFilePath(*dependencies_.settingsFiles, path)) {
        return "the configuration folder";
    }
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

bool ShellLoop::SaveSettingsNow() {
    // Without settings files there is nothing to save, and that counts as success.
    if (dependencies_.settingsFiles == nullptr) {
        return true;
    }
    // A full disk or a read-only folder must not end the program: the workspace stays in memory
    // and is saved again at the next change and at exit.
    if (SaveSettings(Settings(), *dependencies_.settingsFiles)) {
        // The status is cleared only after an earlier failure, so ordinary saves leave the view
        // alone.
        if (saveFailed_) {
            saveFailed_ = false;
            SetSettingsSaveStatus(*dependencies_.view, {});
        }
        return true;
    }
    saveFailed_ = true;
    const std::string text =
        "Settings could not be saved in " + SettingsFolder() + "; changes are kept until a save works";
    SetSettingsSaveStatus(*dependencies_.view, text);
    LogShellError(dependencies_.logger, "settings", "save", {}, text);
    return false;
}

void ShellLoop::SwitchProvider() {
    auto& view = *dependencies_.view;
    auto& providers = *dependencies_.providers;
    // Supersede moves action_ on. Pending keyring callbacks compare their ticket to it, so they
    // drop the results of the old provider's reads.
    Supersede();
    StopProviders();
    // A sign-in left behind must not accept a late browser return or save what its exchange issues.
    if (providers.schwab) {
        providers.schwab->Coordinator().CancelAuthorization();
    }
    // A sign-in queued behind a sign-out belongs to the provider just left.
    signInAfterSignOut_.reset();

    switch (Settings().brokerProvider) {
    case BrokerProvider::Alpaca:
        ReadSavedAlpacaCredentials();
        break;
    case BrokerProvider::InteractiveBrokers:
        alpacaConfigured_ = false;
        SetConnectionTestStatus(view, false, false, {});
        active_ = providers.ibkr->CreateProvider(Settings().ibkrConnection);
        ShowIbkrProviderState();
        break;
    // Charles Schwab is reached through this default case.
    default:
        alpacaConfigured_ = false;
        SetConnectionTestStatus(view, false, false, {});
        ShowSchwabAfterSwitch();
        break;
    }
    pendingSignIn_ = 0;
}

void ShellLoop::ReadSavedAlpacaCredentials() {
    alpacaConfigured_ = false;
    SetCredentialCallStatus(*dependencies_.view, "Reading saved credentials");
    ShowPlaceholders(ConnectionStateConnecting, ReadingAlpacaText);
    // The callback compares this ticket to action_ and drops the read if any action came after it.
    const std::uint64_t ticket = action_;
    // LoadCredentials runs on the keyring worker with its own copy of the door pointer. The result
    // comes back on the loop through PollKeyringResults.
    keyring_.Submit<AlpacaCredentialsRead>([door = dependencies_.providers->alpaca] { return door->LoadCredentials(); },
                                           [this, ticket](AlpacaCredentialsRead& read) {
                                               if (ticket == action_) {
                                                   ShowAlpacaAfterSwitch(read);
                                                   // A save that failed before this read is shown over
                                                   // what was read, because the stored credentials are
                                                   // not the ones the user entered.
                                                   ShowAlpacaSaveFailureAfterRead();
                                               }
                                           },
                                           KeyringWorker::AtStop::Drop);
}

void ShellLoop::ShowAlpacaAfterSwitch(AlpacaCredentialsRead& read) {
    auto& view = *dependencies_.view;
    auto& alpaca = *dependencies_.providers->alpaca;
    if (read.status == AlpacaCredentialsLoaded) {
        alpacaConfigured_ = true;
        alpacaSip_ = read.credentials.feed == vantora::broker::AlpacaFeedSip;
        SetAlpacaFeed(view, alpacaSip_);
        SetConnectionTestStatus(view, true, false, {});
        active_ = alpaca.CreateProvider(read.credentials);
        if (active_) {
            SubscribeIfReady(ConnectionStateConnecting, {});
        } else {
            ShowPlaceholders(ConnectionStateDisconnected, {});
        }
    } else if (read.status == AlpacaCredentialsUnreadable) {
        alpaca.LogError("credential_load", ActiveSymbol(), "saved credentials are invalid or inaccessible");
        SetConnectionTestStatus(view, false, true, WithKeyringReason("Saved credentials are unavailable", read.reason));
        ShowPlaceholders(ConnectionStateError,
                         WithKeyringReason("Saved Alpaca credentials are invalid or inaccessible", read.reason));
        ReadAgainOnUnlock(BrokerProvider::Alpaca);
    } else {
        SetConnectionTestStatus(view, false, false, {});
        ShowPlaceholders(ConnectionStateNotConfigured, {});
    }
}

void ShellLoop::AdoptSchwabConfiguration(SchwabConfigurationRead& read, vantora::broker::SchwabTokenSet tokens) {
    // The old client is released before anything is adopted, so an unreadable or missing
    // configuration leaves no client running.
    StopAndReleaseProvider(active_);
    activeVersion_ = 0;
    schwabStatus_ = read.status;
    schwabConfigurationSaved_ = read.status == vantora::broker::SchwabCredentialsLoaded;
    // The flag stays set until something else clears it. ShowRestartedSchwab reports it when no
    // client could be made.
    if (read.signOutUnfinished) {
        signOutFailed_ = true;
        signOutFailure_ = WithKeyringReason(
            "The last Schwab sign-out did not finish: its saved authorization could not be deleted", read.reason);
    }
    if (schwabConfigurationSaved_) {
        active_ = dependencies_.providers->schwab->CreateProvider(std::move(read.credentials), std::move(tokens));
    }
    // Both are wiped after being moved into the client, whether or not a client took them, so no
    // copy stays in the loop.
    read.credentials.Wipe();
    tokens.Wipe();
}

void ShellLoop::RestartSchwabProvider(std::string message) {
    SetCredentialCallStatus(*dependencies_.view, ReadingSchwabConfigurationText);
    ShowPlaceholders(ConnectionStateConnecting, ReadingSchwabConfigurationText);
    const std::uint64_t ticket = action_;
    keyring_.Submit<SchwabConfigurationRead>(
        [door = dependencies_.providers->schwab] { return door->LoadConfiguration(); },
        [this, ticket, message](SchwabConfigurationRead& read) {
            if (ticket == action_) {
                ShowRestartedSchwab(read, message);
                ShowSchwabSaveFailureAfterRead();
            }
        },
        KeyringWorker::AtStop::Drop);
}

// What was read is not what the user meant to save: the form says so, over the configuration it shows.
void ShellLoop::ShowSchwabSaveFailureAfterRead() {
    const std::string failure = schwabSaves_.FailureAfterRead();
    if (!failure.empty()) {
        ShowSchwabRefusal(failure);
    }
}

void ShellLoop::ShowRestartedSchwab(SchwabConfigurationRead& read, std::string message) {
    auto& view = *dependencies_.view;
    // Called without tokens, so the client is built from the saved configuration alone.
    AdoptSchwabConfiguration(read);
    if (active_) {
        SetSchwabSignInStatus(view, SchwabSignInState::SignedIn, true, std::move(message));
        SubscribeIfReady(ConnectionStateConnecting, {});
    } else if (signOutFailed_) {
        dependencies_.providers->schwab->LogError("credential_delete", ActiveSymbol(),
                                                  "the last sign-out's deletion failed again");
        FailSchwab(SchwabSignInState::SignOutFailed, signOutFailure_);
    } else if (schwabStatus_ == vantora::broker::SchwabCredentialsUnreadable) {
        dependencies_.providers->schwab->LogError("credential_load", ActiveSymbol(),
                                                  "saved credentials are invalid or inaccessible");
        SetSchwabSignInStatus(view, SchwabSignInState::SignInFailed, false,
                              WithKeyringReason("Saved credentials are invalid or inaccessible", read.reason));
        ShowPlaceholders(ConnectionStateError, WithKeyringReason(SchwabInvalidText, read.reason));
        ReadAgainOnUnlock(BrokerProvider::CharlesSchwab);
    } else {
        // The configuration is either missing or saved without a working client. The form and the
        // quotes show the same text.
        const char* text = schwabConfigurationSaved_ ? "Saved configuration is ready" : SchwabEnterCredentialsText;
        SetSchwabSignInStatus(view, SchwabSignInState::Idle, schwabConfigurationSaved_, text);
        ShowPlaceholders(ConnectionStateNotConfigured, text);
    }
}

void ShellLoop::ConnectIbkr(const vantora::broker::IbkrConnectionSettings& settings) {
    Supersede();
    StopProviders();
    // CreateProvider may return null for incomplete settings. ShowIbkrProviderState then asks for
    // them.
    active_ = dependencies_.providers->ibkr->CreateProvider(settings);
    ShowIbkrProviderState();
}

void ShellLoop::ShowIbkrProviderState() {
    if (!active_) {
        ShowPlaceholders(ConnectionStateNotConfigured, "Enter IB Gateway connection settings");
        return;
    }
    SubscribeIfReady(ConnectionStateConnecting, "Connecting to IB Gateway");
}

void ShellLoop::CarryOutAlpaca(const AlpacaAction& action) {
    auto& view = *dependencies_.view;
    if (action.action == AlpacaAction::Save) {
        SaveAlpaca(action);
        return;
    }
    if (action.action != AlpacaAction::Test) {
        return;
    }
    // A test subscribes the watchlist, so it needs at least one ticker.
    if (Settings().watchlist.empty()) {
        SetConnectionTestStatus(view, alpacaConfigured_, true, "Add a ticker before testing");
        return;
    }
    // The saved credentials are tested, not the form's. A save still under way ends first; when it
    // fails, the form keeps its failure and nothing is tested: the credentials read would be the ones
    // the user meant to replace.
    const std::uint64_t ticket = Supersede();
    // Records which save was under way. The callback checks that save's outcome once the read has
    // run after it.
    const std::uint64_t save = alpacaSaves_.UnderWay();
    keyring_.Submit<AlpacaCredentialsRead>([door = dependencies_.providers->alpaca] { return door->LoadCredentials(); },
                                           [this, ticket, save](AlpacaCredentialsRead& read) {
                                               // Dropped if another action came after, or if that
                                               // save failed.
                                               if (ticket == action_ && !alpacaSaves_.Failed(save)) {
                                                   TestAlpaca(read);
                                               }
                                           },
                                           KeyringWorker::AtStop::Drop);
}

void ShellLoop::SaveAlpaca(const AlpacaAction& action) {
    const std::uint64_t ticket = Supersede();
    // Registered before submitting, so a test asked next sees this save as under way.
    alpacaSaves_.Asked(ticket);
    auto credentials = action.credentials;
    // Computed here because the callback receives only the write's result, not the credentials.
    const bool sip = credentials && credentials->feed == vantora::broker::AlpacaFeedSip;
    keyring_.Submit<KeyringWrite>(
        [door = dependencies_.providers->alpaca, credentials] {
            return credentials ? door->SaveCredentials(*credentials) : KeyringWrite{};
        },
        [this, ticket, sip](KeyringWrite& saved) { FinishAlpacaSave(ticket, sip, saved); }, KeyringWorker::AtStop::Run);
}

void ShellLoop::FinishAlpacaSave(std::uint64_t ticket, bool sip, const KeyringWrite& saved) {
    auto& view = *dependencies_.view;
    const std::string failure =
        saved.done ? std::string() : WithKeyringReason("Credentials could not be saved", saved.reason);
    // alpacaSaves_ records the outcome whatever the ticket. show says whether the refusal belongs
    // on the form now.
    const bool show = alpacaSaves_.Ended(ticket, saved.done, failure, IsAlpacaSelected());
    if (!saved.done) {
        dependencies_.providers->alpaca->LogError("credential_save", ActiveSymbol(), "credentials could not be saved");
        if (show) {
            ShowAlpacaSaveRefusal(view, alpacaConfigured_, failure);
        }
        return;
    }
    // An action asked after the save shows what it finds; its reads come after the save.
    if (ticket != action_) {
        return;
    }
    alpacaConfigured_ = true;
    alpacaSip_ = sip;
    SetAlpacaFeed(view, sip);
    // Clients made from the old credentials are stopped; the new ones wait for a test.
    StopProviders();
    ShowPlaceholders(ConnectionStateDisconnected, "Credentials saved. Test connection");
    SetConnectionTestStatus(view, true, false, "Credentials saved");
}

void ShellLoop::ShowAlpacaSaveFailureAfterRead() {
    const std::string failure = alpacaSaves_.FailureAfterRead();
    if (!failure.empty()) {
        ShowAlpacaSaveRefusal(*dependencies_.view, alpacaConfigured_, failure);
    }
}

bool ShellLoop::IsAlpacaSelected() const {
    return Settings().brokerProvider == BrokerProvider::Alpaca;
}

void ShellLoop::TestAlpaca(AlpacaCredentialsRead& read) {
    auto& view = *dependencies_.view;
    auto& alpaca = *dependencies_.providers->alpaca;
    if (read.status != AlpacaCredentialsLoaded) {
        alpacaConfigured_ = false;
        if (read.status == AlpacaCredentialsUnreadable) {
            alpaca.LogError("credential_load", ActiveSymbol(), "saved credentials are invalid or inaccessible");
        }
        SetConnectionTestStatus(view, false, true, WithKeyringReason("Saved credentials are unavailable", read.reason));
        return;
    }
    alpacaConfigured_ = true;
    alpacaSip_ = read.credentials.feed == vantora::broker::AlpacaFeedSip;
    SetAlpacaFeed(view, alpacaSip_);
    // Any earlier test is released, and its version reset, before the new one starts.
    StopAndReleaseProvider(testClient_);
    testVersion_ = 0;
    testClient_ = alpaca.CreateProvider(read.credentials);
    if (!testClient_) {
        return;
    }
    // With an active client, the live quotes stay shown while the test runs.
    if (!active_) {
        ShowPlaceholders(ConnectionStateConnecting, "Testing Alpaca connection");
    }
    SubscribeNewClient(*testClient_, testVersion_, WatchlistSymbols(Settings()));
}

void ShellLoop::CarryOutSymbols(std::vector<std::string> symbols) {
    if (testClient_) {
        // Copied here because symbols is still needed for active_ and for the empty check.
        testClient_->SetSymbols(symbols);
    }
    if (active_) {
        active_->SetSymbols(symbols);
    }
    // No symbols: Disconnected, whether or not a client exists.
    if (symbols.empty()) {
        ShowPlaceholders(ConnectionStateDisconnected, {});
    } else if (!testClient_ && !active_) {
        switch (Settings().brokerProvider) {
        case BrokerProvider::InteractiveBrokers:
            ShowIbkrProviderState();
            break;
        case BrokerProvider::CharlesSchwab:
            ShowPlaceholders(Settings().connectionState, Settings().statusText);
            break;
        default:
            break;
        }
    } else {
        ShowPlaceholders(ConnectionStateConnecting, {});
    }
}

bool ShellLoop::ApplyWindow(const UiCommands& commands) {
    auto* window = dependencies_.window;
    if (window == nullptr) {
        return true;
    }
    // The new view's resize limits go first: the strip's height limit would cut the full view that
    // comes back from it down to the strip's height.
    if (commands.applyGeometry && !ApplyViewSizeLimits(*window, Settings().viewMode, Settings().uiScalePercent)) {
        return false;
    }
    WindowPlacementRequest request;
    if (commands.applyGeometry) {
        request.geometry = commands.geometry;
    }
    // alwaysOnTop is applied on every pass, even without a geometry.
    request.alwaysOnTop = commands.alwaysOnTop;
    if (!ApplyWindowPlacement(*window, request, true)) {
        return false;
    }
    if (!commands.applyGeometry) {
        return true;
    }
    // Strip mode also fixes the window height for the scale, after the placement.
    if (Settings().viewMode == ViewMode::Strip && !ApplyStripWindowSize(*window, Settings().uiScalePercent)) {
        return false;
    }
    // Stores the bounds the window actually took, which may differ from what was asked.
    return TakeWindowPlacement();
}

void ShellLoop::TakeWindowPlacementAtQuit(const UiCommands& pending) {
    // With a geometry pending, the window is not captured, so the geometry asked for stays in the
    // settings rather than the current bounds.
    if (!pending.applyGeometry) {
        TakeWindowPlacement();
    }
}

bool ShellLoop::TakeWindowPlacement() {
    if (dependencies_.window == nullptr) {
        return true;
    }
    WindowBounds captured;
    if (!CaptureWindowPlacement(*dependencies_.window, captured)) {
        return false;
    }
    StoreWindowBounds(*dependencies_.view, captured);
    return true;
}

bool ShellLoop::UpdateSpeechRequests() {
    if (dependencies_.speech == nullptr) {
        return true;
    }
    auto requests = vantora::speech::BuildSpeechRequests(Settings());
    if (dependencies_.voices != nullptr) {
        // lastValidVoice_ is passed on each call, so a voice missing from the table can fall back
        // to the last valid one.
        vantora::speech::ApplyVoiceTable(requests, *dependencies_.voices, lastValidVoice_);
    }
    dependencies_.speech->UpdateRequests(std::move(requests));
    // Returns false once the speech service reports a failure, even though the requests were
    // handed over.
    return !dependencies_.speech->HasFailed();
}

bool ShellLoop::PollVoiceFailure() {
    if (dependencies_.speech == nullptr) {
        return false;
    }
    auto failure = dependencies_.speech->TakeVoiceFailure();
    if (!failure) {
        return false;
    }
    ReportVoiceFailure(std::move(*failure));
    return true;
}

void ShellLoop::ReportVoiceFailure(vantora::speech::SpeechVoiceFailure failure) {
    std::string text(vantora::speech::SpeechEngineStoppedText);
    if (!failure.reason.empty()) {
        text += " " + failure.reason;
    }
    LogShellError(dependencies_.logger, "speech", "voice_failed", {}, text);
    SetSpeechStatus(*dependencies_.view, std::move(text));
    // Saved as the system voice, so the next start does not meet the broken voice again.
    if (Settings().voiceId == failure.voiceId) {
        SelectSystemDefaultVoice(*dependencies_.view);
        SaveSettingsNow();
    }
}

void ShellLoop::StopProviders() {
    // Whatever comes next (another form, a save, the quit) reads for itself.
    unlockWait_.reset();
    // Clears the unlock wait and watch, so an unlock after this re-reads nothing.
    unlockWatch_.reset();
    unlockSeen_ = false;
    StopAndReleaseProvider(active_);
    StopAndReleaseProvider(testClient_);
    // Versions restart at 0 for the next clients.
    activeVersion_ = 0;
    testVersion_ = 0;
}
