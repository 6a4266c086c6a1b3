/*
 * Builds the main window's Dear ImGui frame and holds the setters that the rest of the program
 * uses to push state into it. The constructor seeds the shared Implementation from the saved
 * settings, the fonts and the voices. DrawFrame records the window bounds, commits a pending theme
 * and reapplies the theme and scale when they changed. It then draws the strip view or the full
 * view, and hands back the UiCommands gathered during the frame before resetting them. The Set and
 * Show functions write status text and flags between frames. A held save refusal keeps later
 * status updates from overwriting the refusal shown on that broker's form.
 */
#include "ui/MainWindowView.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "broker/SensitiveString.h"
#include "ui/CommandBarWatchlist.h"
#include "ui/MainWindowViewSnapshots.h"
#include "ui/MainWindowViewState.h"
#include "ui/SecretFieldHygiene.h"
#include "ui/ThemePalette.h"

using vantora::broker::ConnectionState;

namespace {

constexpr std::string_view EnglishUsSuffix = " - English (United States)";
constexpr std::string_view RiskNotice = "Trading involves risk. Not investment advice.";

// A name is cut only when it is longer than the suffix, so it never becomes empty. For example,
// "Narrator - English (United States)" becomes "Narrator".
void ShortenVoiceNames(std::vector<vantora::speech::VoiceTableEntry>& voices) {
    for (auto& voice : voices) {
        const std::string& name = voice.displayName;
        if (name.size() > EnglishUsSuffix.size() && name.ends_with(EnglishUsSuffix)) {
            voice.displayName.resize(name.size() - EnglishUsSuffix.size());
        }
    }
}

// DPI scale times the user's percentage: 1.5 at 120 % gives 1.8. A zero DPI or a zero percentage
// yields 0, which the callers treat as having no new scale.
float ScaleFor(const MainWindowView::Implementation& view) {
    return view.dpiScale * static_cast<float>(view.settings.uiScalePercent) / 100.0f;
}

// Only the live state has its own colours, a separate green for the light and dark themes; any
// state not listed falls back to the muted text colour.
ImVec4 ConnectionDotColour(const MainWindowView::Implementation& view, ConnectionState state) {
    const ImVec4* palette = view.Palette();
    switch (state) {
    case vantora::broker::ConnectionStateConnecting:
        return palette[PaletteAccentHovered];
    case vantora::broker::ConnectionStateLive:
        return view.settings.theme == ColorTheme::Light ? ImVec4(0.0f, 0.76f, 0.36f, 1.0f)
                                                        : ImVec4(0.27f, 0.91f, 0.55f, 1.0f);
    case vantora::broker::ConnectionStateError:
        return palette[PaletteNegative];
    default:
        return palette[PaletteMutedText];
    }
}

}  // namespace

// Status-line colour for a connection state. It matches the dot colours except for live, which
// takes the palette's positive slot.
PaletteSlot StatusTextColour(ConnectionState state) {
    switch (state) {
    case vantora::broker::ConnectionStateConnecting:
        return PaletteAccentHovered;
    case vantora::broker::ConnectionStateLive:
        return PalettePositive;
    case vantora::broker::ConnectionStateError:
        return PaletteNegative;
    default:
        return PaletteMutedText;
    }
}

MainWindowView::MainWindowView(const ViewFonts& fonts, IconAtlasViews atlases, ApplicationSettings settings,
                               std::vector<vantora::speech::VoiceTableEntry> voices, ImDrawCallback blurCallback,
                               void* blurUserData)
    : implementation_(std::make_unique<Implementation>()) {
    Implementation& view = *implementation_;
    view.regularFont = ViewFont{&fonts, FontWeight::Regular};
    view.semiboldFont = ViewFont{&fonts, FontWeight::Semibold};
    view.atlases = atlases;
    view.settings = std::move(settings);
    view.voices = std::move(voices);
    view.blurCallback = blurCallback;
    view.blurUserData = blurUserData;

    // Names are shortened before the "System default" entry is put at the front with an empty id.
    // The saved voice is then checked against the finished list.
    ShortenVoiceNames(view.voices);
    view.voices.insert(view.voices.begin(), vantora::speech::VoiceTableEntry{"", "System default"});
    ValidateSavedVoice(view);
    ReserveImGuiTextBuffers(
        std::max({view.alpacaSecretBuffer.size(), view.schwabAppKeyBuffer.size(), view.schwabAppSecretBuffer.size()}));

    const std::string& host = view.settings.ibkrConnection.host;
    // At most size - 1 bytes are copied, so a longer host is cut short and the last byte of the
    // buffer is never written.
    std::memcpy(view.ibkrHostBuffer.data(), host.data(), std::min(host.size(), view.ibkrHostBuffer.size() - 1));
    view.ibkrPort = view.settings.ibkrConnection.port;
    view.ibkrClientId = view.settings.ibkrConnection.clientId;

    view.appliedTheme = view.settings.theme;
    if (view.settings.placementLoaded) {
        view.rememberedFullBounds = view.settings.fullViewBounds;
    }
    // Until the disclosures are accepted, a saved strip mode is postponed. The window opens in
    // full view at the full bounds, and the strip request with its bounds waits in deferredView.
    if (!view.Accepted() && view.settings.viewMode == ViewMode::Strip) {
        view.deferredView = Implementation::DeferredView{ViewMode::Strip, view.settings.currentBounds};
        view.settings.viewMode = ViewMode::Full;
        view.settings.currentBounds = view.settings.fullViewBounds;
    }
    // This applies the theme once with the initial scale; DrawFrame applies it again whenever the
    // computed scale or the theme differs from what was applied.
    ApplyTheme(view.settings.theme, view.effectiveScale, view.dpiScale);
}

MainWindowView::~MainWindowView() = default;

MainWindowView::Implementation::~Implementation() {
    WipeFormBuffers(*this);
}

ApplicationSettings& MainWindowView::Settings() {
    return implementation_->settings;
}
const ApplicationSettings& MainWindowView::Settings() const {
    return implementation_->settings;
}

// When DPI or the percentage makes the computed scale zero, the last applied scale is returned
// instead, so the fonts are not asked for a scale of 0.
float MainWindowView::NextFrameScale() const {
    const float scale = ScaleFor(*implementation_);
    return scale > 0.0f ? scale : implementation_->effectiveScale;
}

namespace {

// A theme picked during a frame is committed at the start of the next DrawFrame or in
// TakeRequests, and is reported as a settings change.
void CommitPendingTheme(MainWindowView::Implementation& view) {
    if (view.themeChangePending) {
        view.settings.theme = view.pendingTheme;
        view.themeChangePending = false;
        view.pending.settingsChanged = true;
    }
}

}  // namespace

UiCommands DrawFrame(MainWindowView& mainView, const WindowBounds& captured, std::int32_t stripWidth,
                     std::int32_t stripHeight) {
    auto& view = mainView.State();
    auto& settings = view.settings;
    view.stripWidth = stripWidth;
    view.stripHeight = stripHeight;

    // In strip mode the captured bounds are the strip's own, so the full-view bounds keep the
    // remembered value. In full view, the captured bounds become both.
    settings.placementLoaded = true;
    settings.currentBounds = captured;
    if (settings.viewMode == ViewMode::Strip) {
        settings.fullViewBounds = view.rememberedFullBounds;
    } else {
        view.rememberedFullBounds = settings.fullViewBounds = captured;
    }

    CommitPendingTheme(view);

    const float scale = ScaleFor(view);
    // The 0.001 tolerance is the same one the font rebuild uses, so the theme and the fonts change
    // at the same scale steps.
    if (scale > 0.0f && (std::fabs(scale - view.effectiveScale) >= 0.001f || settings.theme != view.appliedTheme)) {
        view.effectiveScale = scale;
        ApplyTheme(settings.theme, scale, view.dpiScale);
        view.appliedTheme = settings.theme;
    }

    // Set by VetoStripMaximize: a strip window that was to be maximized switches to full view
    // instead. The caller is asked to move the window to the remembered full bounds.
    if (view.forceFullView) {
        view.forceFullView = false;
        if (settings.viewMode == ViewMode::Strip) {
            view.pending.geometry = view.rememberedFullBounds;
            view.pending.applyGeometry = true;
            settings.currentBounds = view.rememberedFullBounds;
            settings.viewMode = ViewMode::Full;
            settings.placementLoaded = true;
            view.pending.settingsChanged = true;
        }
        DrawFullView(view);
    } else if (settings.viewMode == ViewMode::Strip) {
        // The settings modal belongs to the full view: leaving it closes the modal and its forms.
        CloseSettingsModal(view);
        DrawStripView(view, captured);
    } else {
        DrawFullView(view);
    }

    // The change highlights are cleared once the frame has drawn them, so each one shows for
    // exactly one frame; ApplyProviderUpdate carries forward the ones not yet drawn.
    for (auto& entry : settings.watchlist) {
        entry.changedFieldMask = 0;
    }
    WipeEditStateLeftBySecret(view);
    // The commands are moved out and the member is reset, so each request is handed to the caller
    // once.
    UiCommands result = std::move(view.pending);
    view.pending = UiCommands{};
    return result;
}

ImVec4 WorkspaceColour(const MainWindowView& view) {
    return ThemePalette(view.Settings().theme)[0];
}

// The workspace child fills everything except a 44 px (scaled) status band at the bottom. Inside
// it the command bar comes first, the quote grid starts at (16, 88), the splitter sits under the
// grid and the speech settings start 12 px below the splitter.
void DrawFullView(MainWindowView::Implementation& view) {
    const float s = view.Scale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("Vantora Ticker", nullptr, MainWindowFlags);
    ImGui::PopStyleVar();

    const bool accepted = view.Accepted();
    // Until the disclosures are accepted, their popup is opened every frame and the rest of the
    // window is disabled. They are drawn after EndDisabled so that they stay usable.
    if (!accepted && !ImGui::IsPopupOpen(DisclosuresPopupId)) {
        ImGui::OpenPopup(DisclosuresPopupId);
    }
    ImGui::BeginDisabled(!accepted);

    // The height is floored at 1 so the child keeps a positive height in a very short window.
    const float childHeight = std::max(1.0f, ImGui::GetContentRegionAvail().y - 44.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The workspace colour is the frame's clear colour.
    imgui_compat::BeginChild("Main workspace", ImVec2(0, childHeight), imgui_compat::ChildFlags_None,
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    const WindowBounds captured = view.settings.currentBounds;
    DrawCommandBar(view, captured);
    // The saved height is clamped to the allowed range before scaling; for example a height of 300
    // at scale 1.5 lays the grid out 450 px tall.
    const std::int32_t height = std::clamp(view.settings.quotePanelHeight, MinQuotePanelHeight, MaxQuotePanelHeight);
    const float scaledHeight = static_cast<float>(height) * s;
    ImGui::SetCursorPos(ImVec2(16.0f * s, 88.0f * s));
    DrawQuoteGrid(view, scaledHeight);
    ImGui::SetCursorPos(ImVec2(16.0f * s, 88.0f * s + scaledHeight));
    DrawQuoteGridSplitter(view, std::max(1.0f, ImGui::GetContentRegionAvail().x - 16.0f * s), height,
                          MaxQuotePanelHeight);
    ImGui::SetCursorPos(ImVec2(16.0f * s, 100.0f * s + scaledHeight));
    DrawSpeechConfiguration(view);
    ImGui::EndChild();

    ImGui::SetCursorPos(ImVec2(0, childHeight));
    DrawStatusBar(view);

    // The settings and about modals are drawn only after acceptance, so they cannot open on top of
    // the disclosures.
    if (accepted) {
        DrawSettingsModal(view);
        DrawAboutModal(view);
    }
    ImGui::EndDisabled();
    DrawRequiredDisclosures(view);
    ImGui::End();
}

void DrawConnectionPill(MainWindowView::Implementation& view) {
    const ConnectionState state = view.settings.connectionState;
    // The pill is 120 px wide and 28 px high at scale 1, matching the audio pill beside it.
    DrawStatusPill(view.atlases, vantora::broker::ConnectionStateLabel(state), ConnectionDotColour(view, state),
                   view.Palette(), view.settings.theme, 120.0f * view.Scale(), view.Scale(), 28.0f * view.Scale(),
                   std::nullopt);
}

void DrawStatusBar(MainWindowView::Implementation& view) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    const auto& settings = view.settings;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[PaletteBand]);
    imgui_compat::BeginChild("Status bar", ImVec2(0, 44.0f * s), imgui_compat::ChildFlags_None,
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    const ImVec2 origin = ImGui::GetWindowPos();
    const float width = ImGui::GetWindowWidth();
    const float height = ImGui::GetWindowHeight();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddLine(origin, ImVec2(origin.x + width, origin.y), PaletteColor(palette, PaletteDivider), 1.0f);

    // This centres the 28 px pill in the 44 px band: (44 - 28) / 2 = 8 px from the top at scale 1.
    const float pillY = (44.0f * s - 28.0f * s) * 0.5f;
    ImGui::SetCursorPos(ImVec2(16.0f * s, pillY));
    DrawConnectionPill(view);
    ImGui::SetCursorPos(ImVec2(146.0f * s, pillY));
    const bool paused = IsAudioPaused(settings);
    // Muted takes precedence over paused; the speaker icon shows as muted in both of those cases.
    const std::string_view audioText = !settings.audioOn ? "Audio muted" : paused ? "Audio paused" : "Audio idle";
    const Icon audioIcon = (!settings.audioOn || paused) ? Icon::SpeakerMutedPill : Icon::SpeakerOn;
    DrawStatusPill(view.atlases, audioText, palette[PaletteMutedText], palette, settings.theme, 120.0f * s, s,
                   28.0f * s, audioIcon);

    const ImVec2 noticeSize = ImGui::CalcTextSize(RiskNotice.data(), RiskNotice.data() + RiskNotice.size());
    // The notice is right-aligned and leaves 54 px at the right edge for the shield icon, which is
    // centred 28 px from that edge.
    const float noticeX = origin.x + width - 54.0f * s - noticeSize.x;
    const float textY = origin.y + (height - noticeSize.y) * 0.5f;
    DrawText(ImVec2(noticeX, textY), PaletteColor(palette, PaletteMutedText), RiskNotice);
    DrawIcon(view.atlases, Icon::Shield, ImVec2(origin.x + width - 28.0f * s, origin.y + height * 0.5f), s,
             settings.theme);
    // A settings save error replaces the status line. Both start at 282 px, which is the audio
    // pill's 146 + 120 plus a 16 px gap, and both are cut off 16 px before the notice.
    if (!view.settingsSaveError.empty()) {
        DrawEllipsizedText(view.settingsSaveError,
                           PaletteColor(palette, StatusTextColour(vantora::broker::ConnectionStateError)),
                           ImVec2(origin.x + 282.0f * s, textY), noticeX - 16.0f * s);
    } else if (!settings.statusText.empty()) {
        DrawEllipsizedText(StatusLineText(settings.statusText, view.retryNotice, std::chrono::steady_clock::now()),
                           PaletteColor(palette, StatusTextColour(settings.connectionState)),
                           ImVec2(origin.x + 282.0f * s, textY), noticeX - 16.0f * s);
    }
    ImGui::EndChild();
}

void ApplyProviderUpdate(MainWindowView& view, ConnectionState state, std::vector<vantora::broker::Quote> quotes,
                         std::string message, bool fresh,
                         std::optional<std::chrono::steady_clock::time_point> retryAt) {
    // If ApplySnapshots refuses the update, nothing changes: not the status text, the retry notice
    // or the highlights. The retry countdown is kept only while the state is connecting and a
    // retry time was given.
    auto& settings = view.State().settings;
    // Frames for market data are rationed, so several snapshots may arrive before the next one is
    // drawn: live highlights not shown yet are kept until a frame shows them.
    std::array<std::uint32_t, MaxWatchlistEntries> unshown{};
    const std::size_t count = std::min(settings.watchlist.size(), unshown.size());
    for (std::size_t i = 0; i < count; ++i) {
        unshown[i] = settings.watchlist[i].changedFieldMask;
    }
    if (!ApplySnapshots(settings, state, std::move(quotes), fresh)) {
        return;
    }
    settings.statusText = std::move(message);
    auto& notice = view.State().retryNotice;
    notice.reset();
    if (retryAt && state == vantora::broker::ConnectionStateConnecting) {
        notice = RetryNotice{settings.statusText, *retryAt};
    }
    // The highlights saved before the snapshot are added back only while the state is live, so
    // they are dropped once the connection leaves live.
    if (settings.connectionState == vantora::broker::ConnectionStateLive) {
        for (std::size_t i = 0; i < count; ++i) {
            settings.watchlist[i].changedFieldMask |= unshown[i];
        }
    }
}

std::optional<std::chrono::steady_clock::time_point> NextStatusLineChange(MainWindowView& view,
                                                                          std::chrono::steady_clock::time_point now) {
    return NextCountdownChange(view.State().settings.statusText, view.State().retryNotice, now);
}

namespace {

// One rule for both credential forms: the refusal is shown on the form, and held there (see
// refusalHeldOn) while that form is the one on screen.
template <typename Show>
void HoldSaveRefusal(MainWindowView::Implementation& view, BrokerProvider form, Show show) {
    // The old hold is dropped first so that it cannot block this refusal's own status call. The
    // new hold is set only when the refusing form is the provider on screen.
    view.refusalHeldOn.reset();
    show();
    if (view.settings.brokerProvider == form) {
        view.refusalHeldOn = form;
    }
}

}  // namespace

void SetConnectionTestStatus(MainWindowView& mainView, bool configured, bool error, std::string text) {
    auto& view = mainView.State();
    view.credentialCallText.clear();
    // The configured and busy flags are always updated, but while an Alpaca refusal is held, its
    // error and text stay on the form.
    view.alpacaConfigured = configured;
    view.alpacaBusy = false;
    view.settings.awaitingFreshData = false;
    if (view.refusalHeldOn == BrokerProvider::Alpaca) {
        return;
    }
    view.alpacaError = error;
    view.alpacaStatusText = std::move(text);
}

void ShowAlpacaSaveRefusal(MainWindowView& mainView, bool configured, std::string text) {
    HoldSaveRefusal(mainView.State(), BrokerProvider::Alpaca,
                    [&] { SetConnectionTestStatus(mainView, configured, true, std::move(text)); });
}

void SetLoggingStatus(MainWindowView& mainView, bool active, std::string text) {
    auto& settings = mainView.State().settings;
    settings.loggingEnabled = active;
    settings.loggingActive = active;
    settings.loggingStatusText = std::move(text);
}

void SetSchwabSignInStatus(MainWindowView& mainView, SchwabSignInState state, bool configurationSaved,
                           std::string text) {
    auto& view = mainView.State();
    view.credentialCallText.clear();
    // An update for Schwab is ignored while another provider is selected; only the pending call
    // text is cleared.
    if (view.settings.brokerProvider != BrokerProvider::CharlesSchwab) {
        return;
    }
    view.schwabConfigurationSaved = configurationSaved;
    view.settings.awaitingFreshData = false;
    if (view.refusalHeldOn == BrokerProvider::CharlesSchwab) {
        return;
    }
    view.schwabSignInState = state;
    view.schwabStatusText = std::move(text);
    // A state that leaves the fields on screen keeps what the user typed (a keyring read can end under
    // the typing); the signed-in states hide them, so their text goes. A sign-in took it already.
    if (state == SchwabSignInState::SignedIn || state == SchwabSignInState::SigningOut ||
        state == SchwabSignInState::SignOutFailed) {
        // The Schwab form is wiped only after the held-refusal check above, so a held refusal also
        // keeps what the user typed.
        WipeSchwabForm(view);
    }
}

void ShowSchwabSaveRefusal(MainWindowView& mainView, bool configurationSaved, std::string text) {
    HoldSaveRefusal(mainView.State(), BrokerProvider::CharlesSchwab, [&] {
        SetSchwabSignInStatus(mainView, SchwabSignInState::SignInFailed, configurationSaved, std::move(text));
    });
}

void SetCredentialCallStatus(MainWindowView& mainView, std::string text) {
    mainView.State().credentialCallText = std::move(text);
}

void SetAlpacaFeed(MainWindowView& mainView, bool sip) {
    auto& view = mainView.State();
    // This sets both the form value and the saved value, 1 for SIP and 0 otherwise, so the form
    // does not show an unsaved change.
    view.alpacaFormFeed = view.alpacaSavedFeed = sip ? 1 : 0;
}

void SetDpiScale(MainWindowView& mainView, float scale) {
    auto& view = mainView.State();
    // A non-positive or non-finite scale is ignored, and so is a change under 0.001, so the theme
    // is not applied again for rounding noise.
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        return;
    }
    if (std::fabs(scale - view.dpiScale) >= 0.001f) {
        view.dpiScale = scale;
    }
}

void StoreWindowBounds(MainWindowView& mainView, const WindowBounds& bounds) {
    auto& view = mainView.State();
    auto& settings = view.settings;
    // The bounds follow the same rule as the start of DrawFrame: strip bounds never overwrite the
    // remembered full-view bounds.
    settings.placementLoaded = true;
    settings.currentBounds = bounds;
    if (settings.viewMode == ViewMode::Strip) {
        settings.fullViewBounds = view.rememberedFullBounds;
    } else {
        view.rememberedFullBounds = settings.fullViewBounds = bounds;
    }
}

bool VetoStripMaximize(MainWindowView& mainView) {
    auto& view = mainView.State();
    // This returns true to veto the maximize; the next DrawFrame then switches to full view.
    // Before acceptance no veto is made.
    if (view.Accepted() && view.settings.viewMode == ViewMode::Strip) {
        view.forceFullView = true;
        return true;
    }
    return false;
}

void SetSettingsSaveStatus(MainWindowView& mainView, std::string text) {
    mainView.State().settingsSaveError = std::move(text);
}

void SetSpeechStatus(MainWindowView& mainView, std::string text) {
    mainView.State().speechStatusText = std::move(text);
}

void SelectSystemDefaultVoice(MainWindowView& mainView) {
    auto& view = mainView.State();
    // An empty id is that of the "System default" entry the constructor put first, which the check
    // then selects.
    view.settings.voiceId.clear();
    ValidateSavedVoice(view);
}

void SetStripSize(MainWindowView& mainView, std::int32_t width, std::int32_t height) {
    auto& view = mainView.State();
    view.stripWidth = width;
    view.stripHeight = height;
}

UiCommands TakeRequests(MainWindowView& mainView) {
    auto& view = mainView.State();
    // The pending theme is committed first, so a theme picked during the last frame is reported
    // even when no DrawFrame follows.
    CommitPendingTheme(view);
    return std::exchange(view.pending, UiCommands{});
}

void SwitchAudioOffByEscape(MainWindowView& mainView) {
    auto& view = mainView.State();
    // Escape only switches audio off. It does nothing before acceptance or when audio is already
    // off, so no needless settings change is requested.
    if (view.Accepted() && view.settings.audioOn) {
        view.settings.audioOn = false;
        view.pending.settingsChanged = true;
    }
}

void SetSchwabCredentialsFactory(MainWindowView& view, SchwabCredentialsFactory factory) {
    view.State().makeSchwabCredentials = std::move(factory);
}
