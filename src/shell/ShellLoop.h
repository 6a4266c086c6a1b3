#pragma once
// Owns the main loop: one pass reads input, draws when needed and carries out the frame's requests.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ShellWindow.h"
#include "app/WorkspaceRecords.h"
#include "auth/AuthorizationCallback.h"
#include "broker/MarketData.h"
#include "broker/schwab/SchwabTokenSet.h"
#include "shell/FormSaves.h"
#include "shell/KeyringWorker.h"
#include "shell/ShellProviders.h"
#include "speech/SpeechVoice.h"
#include "speech/VoiceTable.h"
#include "ui/MainWindowViewCommands.h"

class MainWindowView;
class BrowserAuthorizationHandoff;
class SettingsFileSystem;
namespace vantora::speech {
class SpeechService;
}
namespace vantora::platform::linux {
class DiagnosticLogger;
}

struct ShellLoopDependencies {
    MainWindowView* view = nullptr;
    ShellWindow* window = nullptr;
    SettingsFileSystem* settingsFiles = nullptr;
    vantora::platform::linux::DiagnosticLogger* logger = nullptr;
    vantora::speech::SpeechService* speech = nullptr;
    const vantora::speech::VoiceTable* voices = nullptr;
    ShellProviders* providers = nullptr;
    BrowserAuthorizationHandoff* handoff = nullptr;  // the browser return channel; started by a sign-in
    std::function<void()> wake;  // any thread: wakes the loop when a keyring call has finished; may be empty
};

// The state the main loop keeps between passes, and what one pass does with the providers,
// the view, the settings and speech. Runs on the UI thread only, apart from the keyring calls the
// actions need: those run on a worker of their own, in the order asked, and their results reach the
// view in a later pass.
class ShellLoop {
public:
    explicit ShellLoop(ShellLoopDependencies dependencies);
    ~ShellLoop();
    ShellLoop(const ShellLoop&) = delete;
    ShellLoop& operator=(const ShellLoop&) = delete;

    // Start-up: builds the IB Gateway client when the settings name it, and sets the state the view
    // starts in.
    void ConstructInitialProvider(ApplicationSettings& settings);
    // Start-up, once the view has taken the settings: the saved credentials of the provider they name
    // are read on the keyring worker, so the window shows at once while the keyring is slow or asks for
    // a password; the forms say so until the read answers (through PollKeyringResults).
    void InitializeView(MainWindowView& view);

    // A log write failure seen since the last pass switches logging off in the view.
    void PollLogFailure();
    // New snapshots of the connection-test and active clients reach the view. True when the view
    // received anything.
    bool PollProviders();
    // The results of finished keyring calls, in the order the calls were asked for, and a read again of
    // the saved keys once the keyring a read found locked was opened. True when the view received anything.
    bool PollKeyringResults();
    // A keyring call is queued or running, or its result has not reached the view yet.
    bool IsKeyringCallUnderWay() const { return keyring_.Busy(); }
    // Browser callbacks from the hand-off channel, a pending sign-out and finished sign-ins, in
    // this order; once per pass before the frame. True when the view received anything.
    bool PollSchwabSignIn();
    // A sign-in waits for its browser launch, browser return or token exchange, or a sign-out for that
    // exchange to end. None of them wakes the loop, so it must keep polling meanwhile.
    bool IsSchwabSignInWaiting() const { return pendingSignIn_ != 0 || signOutPending_; }
    // Carries out one pass's requests. False when the loop must end with exit code 1; a failed
    // settings save does not end it (the status bar shows it).
    bool CarryOut(UiCommands commands);
    // Saves the workspace now; false (shown and logged) when it could not be saved.
    bool SaveSettingsNow();
    // Shutdown, before the window is withdrawn: the window's place and size as its events left them reach
    // the workspace, since no frame takes the moves and resizes the quit's own pass read. Not while that
    // pass's requests ask for a geometry (a profile's key): it never reached the window, and the workspace
    // already holds it.
    void TakeWindowPlacementAtQuit(const UiCommands& pending);
    // The folder settings.v1 lives in, for messages.
    std::string SettingsFolder() const;
    // Rebuilds the speech requests. False when the speech worker has failed.
    bool UpdateSpeechRequests();
    // A voice that could not speak since the last pass is shown and logged; once per pass before the
    // frame, so the frame shows it. True when the view received it.
    bool PollVoiceFailure();

    // Shutdown: stops and releases both clients.
    void StopProviders();
    // Shutdown: ends any sign-in, deletes the saved Schwab authorization when a sign-out is still
    // pending, and waits for the keyring calls that keep the user's data (each bounded by the keyring);
    // no result reaches the view any more. False when the pending sign-out's deletion failed.
    bool FinishSchwabAtShutdown();

    bool HasActiveProvider() const;
    // The speech service exists only from late in start-up until early in shutdown.
    void SetSpeechService(vantora::speech::SpeechService* speech) { dependencies_.speech = speech; }

private:
    void ShowPlaceholders(vantora::broker::ConnectionState state, std::string message);
    void SubscribeIfReady(vantora::broker::ConnectionState shownState, std::string message);
    // A new action makes the keyring results of earlier ones stale: they no longer reach the view.
    std::uint64_t Supersede() { return ++action_; }
    void SwitchProvider();
    // Reads the saved Alpaca credentials off the UI thread, then shows what they allow.
    void ReadSavedAlpacaCredentials();
    void ShowAlpacaAfterSwitch(AlpacaCredentialsRead& read);
    void CarryOutAlpaca(const AlpacaAction& action);
    void SaveAlpaca(const AlpacaAction& action);
    // Whatever came after it, a save's failure is logged, and shown unless a later save replaced it.
    void FinishAlpacaSave(std::uint64_t ticket, bool sip, const KeyringWrite& saved);
    // Every read of the form shows the failure of its latest save, until the user saves again.
    void ShowAlpacaSaveFailureAfterRead();
    bool IsAlpacaSelected() const;
    void TestAlpaca(AlpacaCredentialsRead& read);
    void ConnectIbkr(const vantora::broker::IbkrConnectionSettings& settings);
    void ShowIbkrProviderState();
    void CarryOutSymbols(std::vector<std::string> symbols);
    void InitializeSchwabView(MainWindowView& view);
    void ShowSchwabAfterSwitch();
    void SetSchwabStatus(SchwabSignInState state, std::string text);
    void FailSchwab(SchwabSignInState state, std::string text);
    void ShowSchwabRefusal(std::string failure);
    bool PollBrowserLaunch();
    // Ends the waiting sign-in: its page could not be opened; logged with stage and message.
    void FailBrowserLaunch(std::string_view stage, std::string_view message);
    bool PollBrowserCallbacks();
    void HandleBrowserCallback(AuthorizationCallback& callback);
    bool PollSchwabSignOut();
    void FinishSchwabSignOut(const KeyringWrite& deleted);
    bool PollSchwabResults();
    void ShowCompletedSignIn(SchwabConfigurationRead& read, vantora::broker::SchwabTokenSet tokens);
    void CarryOutSchwab(const SchwabAction& action);
    void BeginSchwabSignIn(const SchwabAction& action);
    void FailSchwabConfiguration(std::string text);
    void FinishSchwabConfigurationSave(std::uint64_t ticket, vantora::broker::SchwabCredentials& credentials,
                                       const KeyringWrite& saved, std::uint64_t signOuts);
    void OpenSchwabSignIn(vantora::broker::SchwabCredentials& credentials);
    bool IsSchwabSelected() const;
    // Adopts a keyring read of the Schwab configuration: its result, and the client it allows (with a
    // sign-in's fresh tokens).
    void AdoptSchwabConfiguration(SchwabConfigurationRead& read, vantora::broker::SchwabTokenSet tokens = {});
    // Reads the saved configuration off the UI thread, then shows what it allows.
    void RestartSchwabProvider(std::string message);
    void ShowRestartedSchwab(SchwabConfigurationRead& read, std::string message);
    // As ShowAlpacaSaveFailureAfterRead, for the sign-in's configuration saves.
    void ShowSchwabSaveFailureAfterRead();
    // A read of the form's saved keys failed (the keyring was locked: its prompt ran out or was dismissed,
    // and may still be answered): once the keyring says it was opened, the form reads again.
    void ReadAgainOnUnlock(BrokerProvider provider);
    // The keyring was opened: the form whose read failed reads again, unless the user moved on since.
    bool ReadAgainAfterUnlock();
    bool ApplyWindow(const UiCommands& commands);
    // The window's placement reaches the workspace, as a frame's capture takes it. False when the window
    // reports no size; the workspace then keeps what it had.
    bool TakeWindowPlacement();
    // A voice that could not speak is shown and logged; while it is still the chosen one, the system
    // voice is chosen and saved in its place.
    void ReportVoiceFailure(vantora::speech::SpeechVoiceFailure failure);
    const std::string& ActiveSymbol() const;
    ApplicationSettings& Settings() const;

    ShellLoopDependencies dependencies_;
    std::unique_ptr<vantora::broker::MarketDataClient> active_;
    std::uint64_t activeVersion_ = 0;
    std::unique_ptr<vantora::broker::MarketDataClient> testClient_;
    std::uint64_t testVersion_ = 0;
    bool alpacaConfigured_ = false;
    bool alpacaSip_ = false;
    bool logFailureSeen_ = false;
    bool saveFailed_ = false;
    std::string lastValidVoice_;
    std::uint64_t action_ = 0;  // counts the actions whose keyring results reach the view
    FormSaves alpacaSaves_;
    FormSaves schwabSaves_;  // the sign-in's configuration saves
    // The Schwab sign-in: the configuration's load result and whether one is saved; whether this
    // process runs the hand-off server; the session waiting for its browser return and the one whose
    // return was accepted (0: none); the browser launch of the latest sign-in whose outcome is not yet
    // known (0: none); a sign-out waiting for the token exchange to end or for its deletion, and a
    // sign-in asked for meanwhile, which starts once the sign-out is done.
    int schwabStatus_ = 1;
    bool schwabConfigurationSaved_ = false;
    bool handoffRunning_ = false;
    std::uint64_t pendingSignIn_ = 0;
    std::uint64_t acceptedSignIn_ = 0;
    std::uint64_t pendingLaunch_ = 0;
    bool signOutPending_ = false;
    bool signOutDeleting_ = false;
    bool signOutFailed_ = false;
    std::string signOutFailure_;  // what the form says of the failed sign-out
    std::optional<SchwabAction> signInAfterSignOut_;
    // The form whose read failed, and the action it answered, while a read again waits for an unlock.
    struct UnlockWait {
        BrokerProvider provider;
        std::uint64_t action;
    };
    std::optional<UnlockWait> unlockWait_;
    std::atomic<bool> unlockSeen_ = false;                                 // set on the watch's thread
    std::unique_ptr<vantora::broker::CredentialUnlockWatch> unlockWatch_;  // joined before the above go
    KeyringWorker keyring_;  // last: joined before anything its calls' results would reach
};
