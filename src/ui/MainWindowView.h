#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WorkspaceRecords.h"
#include "broker/MarketData.h"
#include "speech/VoiceTable.h"
#include "ui/Fonts.h"
#include "ui/MainWindowViewCommands.h"
#include "ui/ViewWidgets.h"

// The one object behind every view. It owns the workspace and collects the frame's requests in
// UiCommands; the shell carries them out and reports back through the setters below.
class MainWindowView {
public:
    class Implementation;

    // `fonts` must outlive the view; the shell rebuilds them between frames when the scale changes.
    MainWindowView(const ViewFonts& fonts, IconAtlasViews atlases, ApplicationSettings settings,
                   std::vector<vantora::speech::VoiceTableEntry> voices, ImDrawCallback blurCallback,
                   void* blurUserData);
    ~MainWindowView();
    MainWindowView(const MainWindowView&) = delete;
    MainWindowView& operator=(const MainWindowView&) = delete;

    ApplicationSettings& Settings();
    const ApplicationSettings& Settings() const;
    // The scale the next frame draws at; the shell bakes the fonts at it before NewFrame.
    float NextFrameScale() const;

    Implementation& State() { return *implementation_; }

private:
    std::unique_ptr<Implementation> implementation_;
};

// Called between NewFrame and Render with the window's captured placement.
UiCommands DrawFrame(MainWindowView& view, const WindowBounds& captured, std::int32_t stripWidth,
                     std::int32_t stripHeight);

// The colour the frame is cleared to: the workspace background of the theme the last frame drew.
ImVec4 WorkspaceColour(const MainWindowView& view);

// retryAt: when the provider's next try starts, while it waits to try again (a connecting state).
void ApplyProviderUpdate(MainWindowView& view, vantora::broker::ConnectionState state,
                         std::vector<vantora::broker::Quote> quotes, std::string message, bool fresh,
                         std::optional<std::chrono::steady_clock::time_point> retryAt = std::nullopt);
// When the status line's countdown to a retry next changes, so a frame can be drawn then; nothing
// while no countdown is shown.
std::optional<std::chrono::steady_clock::time_point> NextStatusLineChange(MainWindowView& view,
                                                                          std::chrono::steady_clock::time_point now);
void SetConnectionTestStatus(MainWindowView& view, bool configured, bool error, std::string text);
// The keyring refused the Alpaca form's save: the form shows this text until the user acts on the form;
// SetConnectionTestStatus meanwhile changes only whether credentials are saved.
void ShowAlpacaSaveRefusal(MainWindowView& view, bool configured, std::string text);
void SetLoggingStatus(MainWindowView& view, bool active, std::string text);
// A failed settings save, shown in the status bar until a save works again (empty text).
void SetSettingsSaveStatus(MainWindowView& view, std::string text);
// Shown in the speech panel until the user picks a voice (empty text: nothing).
void SetSpeechStatus(MainWindowView& view, std::string text);
// The settings' voice becomes the system default voice, and the voice box shows it.
void SelectSystemDefaultVoice(MainWindowView& view);
void SetSchwabSignInStatus(MainWindowView& view, SchwabSignInState state, bool configurationSaved, std::string text);
// The keyring refused the sign-in's configuration: the form shows the failed sign-in with this text
// until the user acts on the Schwab form; SetSchwabSignInStatus meanwhile changes only whether a
// configuration is saved.
void ShowSchwabSaveRefusal(MainWindowView& view, bool configurationSaved, std::string text);
// A keyring call under way for the provider form; the results above end it (as does a provider switch,
// except to the Schwab form, which reads its saved configuration first and says so from its first frame).
void SetCredentialCallStatus(MainWindowView& view, std::string text);
inline constexpr const char* ReadingSchwabConfigurationText = "Reading the saved Schwab configuration";
void SetAlpacaFeed(MainWindowView& view, bool sip);
void SetDpiScale(MainWindowView& view, float scale);
void StoreWindowBounds(MainWindowView& view, const WindowBounds& bounds);
bool VetoStripMaximize(MainWindowView& view);
void SwitchAudioOffByEscape(MainWindowView& view);
// The strip view's window size, for requests made before the first frame (a hotkey).
void SetStripSize(MainWindowView& view, std::int32_t width, std::int32_t height);
// What was asked outside a frame (a global key): the shell carries it out at once, drawn frame or
// not, so a minimized window still saves, subscribes and speaks.
UiCommands TakeRequests(MainWindowView& view);
// Shutdown: the forms' secrets and the pending provider actions are wiped.
void WipeSecretForms(MainWindowView& view);
void SetSchwabCredentialsFactory(MainWindowView& view, SchwabCredentialsFactory factory);
