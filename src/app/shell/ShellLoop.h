#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/ShellWindow.h"
#include "app/WorkspaceRecords.h"
#include "app/shell/ShellProviders.h"
#include "broker/MarketData.h"
#include "speech/VoiceTable.h"
#include "ui/MainWindowViewCommands.h"

class MainWindowView;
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
};

// The state the main loop keeps between passes, and what one pass does with the providers,
// the view, the settings and speech. Runs on the UI thread only.
class ShellLoop {
public:
    explicit ShellLoop(ShellLoopDependencies dependencies);
    ~ShellLoop();
    ShellLoop(const ShellLoop&) = delete;
    ShellLoop& operator=(const ShellLoop&) = delete;

    // Start-up: builds the provider named by the settings and sets the state the view starts in.
    void ConstructInitialProvider(ApplicationSettings& settings);
    // Start-up, once the view has taken the settings.
    void InitializeView(MainWindowView& view);

    // A log write failure seen since the last pass switches logging off in the view.
    void PollLogFailure();
    // New snapshots of the connection-test and active clients reach the view. True when the view
    // received anything.
    bool PollProviders();
    // Carries out one pass's requests. False when the loop must end with exit code 1.
    bool CarryOut(UiCommands commands);
    // Rebuilds the speech requests. False when the speech worker has failed.
    bool UpdateSpeechRequests();

    // Shutdown: stops and releases both clients.
    void StopProviders();

    bool HasActiveProvider() const;
    // The speech service exists only from late in start-up until early in shutdown.
    void SetSpeechService(vantora::speech::SpeechService* speech) { dependencies_.speech = speech; }

private:
    void ShowPlaceholders(vantora::broker::ConnectionState state, std::string message);
    void SubscribeIfReady(vantora::broker::ConnectionState shownState, std::string message);
    void SwitchProvider();
    void CarryOutAlpaca(const AlpacaAction& action);
    void ConnectIbkr(const vantora::broker::IbkrConnectionSettings& settings);
    void ShowIbkrProviderState();
    void CarryOutSymbols(std::vector<std::string> symbols);
    // Builds the Schwab client from the saved configuration, keeping the load result.
    void CreateSchwabProvider();
    void RestartSchwabProvider(std::string message);
    void CarryOutSchwab(const SchwabAction& action);
    bool ApplyWindow(const UiCommands& commands);
    const std::string& ActiveSymbol() const;
    ApplicationSettings& Settings() const;

    ShellLoopDependencies dependencies_;
    std::unique_ptr<vantora::broker::MarketDataClient> active_;
    std::uint64_t activeVersion_ = 0;
    std::unique_ptr<vantora::broker::MarketDataClient> testClient_;
    std::uint64_t testVersion_ = 0;
    bool alpacaConfigured_ = false;
    bool alpacaSip_ = false;
    int alpacaLoadResult_ = 1;
    int schwabStatus_ = 1;  // the last load of the saved Schwab configuration
    bool schwabConfigurationSaved_ = false;
    bool logFailureSeen_ = false;
    std::string lastValidVoice_;
};
