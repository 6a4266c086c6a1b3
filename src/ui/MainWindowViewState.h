#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/MainWindowView.h"
#include "ui/StatusLine.h"
#include "ui/ThemePalette.h"

// The view's state, shared by the files that draw its parts.
class MainWindowView::Implementation {
public:
    Implementation() = default;
    ~Implementation();  // zeroes the secret buffers
    Implementation(const Implementation&) = delete;
    Implementation& operator=(const Implementation&) = delete;

    struct DeferredView {
        ViewMode mode = ViewMode::Full;
        WindowBounds bounds;
    };

    ViewFont regularFont;
    ViewFont semiboldFont;
    IconAtlasViews atlases;
    ApplicationSettings settings;
    std::vector<vantora::speech::VoiceTableEntry> voices;
    std::vector<const char*> voiceNames;
    std::int32_t selectedVoice = 0;
    ColorTheme appliedTheme = ColorTheme::Dark;
    ColorTheme pendingTheme = ColorTheme::Dark;
    bool themeChangePending = false;
    WindowBounds rememberedFullBounds;
    ImDrawCallback blurCallback = nullptr;
    void* blurUserData = nullptr;
    UiCommands pending;
    // The provider's pending retry, counted down beside the status text it came with.
    std::optional<RetryNotice> retryNotice;

    std::array<char, 2561> alpacaKeyIdBuffer{};
    std::array<char, 2561> alpacaSecretBuffer{};
    std::int32_t alpacaFormFeed = 0;
    std::int32_t alpacaSavedFeed = 0;
    bool alpacaConfigured = false;
    bool alpacaBusy = false;
    bool alpacaError = false;
    std::string alpacaStatusText;

    std::array<char, 513> schwabAppKeyBuffer{};
    std::array<char, 879> schwabAppSecretBuffer{};
    SchwabSignInState schwabSignInState = SchwabSignInState::Idle;
    bool schwabConfigurationSaved = false;
    std::string schwabStatusText;
    // The credential form (Alpaca or Schwab) showing a refused save: what the shell reports next (a read's
    // result, a restarted provider's answer) must not hide it, since the keyring still holds the old keys.
    // The user's next act on that form, or a provider switch, lets it go.
    std::optional<BrokerProvider> refusalHeldOn;

    SchwabCredentialsFactory makeSchwabCredentials;
    // A keyring call the shell runs for the provider form (a read at a provider switch or retry); the
    // Alpaca and Schwab credential forms show it in place of their status line while it runs.
    std::string credentialCallText;

    std::array<std::uint32_t, 4> secretFieldIds{};  // Alpaca key id, Alpaca secret, Schwab key, Schwab secret
    std::uint32_t editStateSecretOwner = 0;         // the secret field that held the edit state last frame
    std::array<char, 256> ibkrHostBuffer{};
    std::int32_t ibkrPort = 0;
    std::int32_t ibkrClientId = 0;

    float dpiScale = 1.0f;
    float effectiveScale = 1.0f;
    std::int32_t stripWidth = 0;
    std::int32_t stripHeight = 0;

    bool openSettingsRequested = false;
    ImGuiID settingsPopupId = 0;  // the settings modal's popup id, known once it was opened
    bool settingsWereOpen = false;
    bool openAboutRequested = false;
    bool forceFullView = false;
    std::string settingsSaveError;  // shown in the status bar before the provider's text
    std::string speechStatusText;   // why the chosen voice was replaced, shown in the speech panel
    bool splitterChanged = false;

    std::int32_t splitterStartHeight = DefaultQuotePanelHeight;
    std::int32_t splitterHeightAtActivation = DefaultQuotePanelHeight;
    float splitterStartMouseY = 0.0f;
    float intervalWheelAccumulator = 0.0f;
    // The command bar's symbol and interval fields, as last drawn. A field being edited keeps its own
    // text and writes it back each frame, so a profile load ends the edit of the ones it replaces.
    ImGuiID symbolFieldId = 0;
    ImGuiID intervalFieldId = 0;

    bool riskConsentBox = false;
    bool audioConsentBox = false;
    std::optional<DeferredView> deferredView;

    float Scale() const { return effectiveScale; }
    const ImVec4* Palette() const { return ThemePalette(settings.theme); }
    bool Accepted() const { return AreDisclosuresAccepted(settings); }
};

// Window flags both views share. The window paints no background: the frame is cleared to the
// workspace colour.
inline constexpr ImGuiWindowFlags MainWindowFlags =
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

inline constexpr const char* DisclosuresPopupId = "Required disclosures";

// Parts of the views, each drawn into the current window.
void DrawFullView(MainWindowView::Implementation& view);
void DrawStatusBar(MainWindowView::Implementation& view);
void DrawConnectionPill(MainWindowView::Implementation& view);
// The palette slot of the status text for a connection state.
PaletteSlot StatusTextColour(vantora::broker::ConnectionState state);
void DrawStripView(MainWindowView::Implementation& view, const WindowBounds& captured);
void DrawCommandBar(MainWindowView::Implementation& view, const WindowBounds& captured);
bool DrawAudioButton(const char* label, const IconAtlasViews& atlases, const ApplicationSettings& settings,
                     const ImVec4* palette, ColorTheme theme, ImVec2 size, float scale);
void DrawViewToolbar(MainWindowView::Implementation& view, float y, const WindowBounds& captured);
float ToolbarLeft(const MainWindowView::Implementation& view);
void SwitchViewMode(MainWindowView::Implementation& view, ViewMode mode, const WindowBounds& captured);
void OnAddTicker(MainWindowView::Implementation& view);
void OnRemoveTicker(MainWindowView::Implementation& view);
void DrawQuoteGrid(MainWindowView::Implementation& view, float height);
void DrawQuoteGridSplitter(MainWindowView::Implementation& view, float width, std::int32_t height,
                           std::int32_t maximum);
void DrawQuoteMetricsTable(MainWindowView::Implementation& view, float availableHeight, float availableWidth);
void DrawRequiredDisclosures(MainWindowView::Implementation& view);
void DrawAboutModal(MainWindowView::Implementation& view);
// Records the acceptance; the modal calls it when both boxes are ticked.
void AcceptDisclosures(MainWindowView::Implementation& view);

void DrawSpeechConfiguration(MainWindowView::Implementation& view);
void DrawSettingsModal(MainWindowView::Implementation& view);
// When the settings modal was open: closes it and resets the forms (leaving the full view).
void CloseSettingsModal(MainWindowView::Implementation& view);
void DrawMarketDataSettings(MainWindowView::Implementation& view);

// Picks the saved voice in the voice list, adding it as unavailable when it is not installed.
void ValidateSavedVoice(MainWindowView::Implementation& view);
// The settings' field table and every entry's := table.
void ApplyFieldTableToAll(ApplicationSettings& settings, const SpokenFieldTable& table);
