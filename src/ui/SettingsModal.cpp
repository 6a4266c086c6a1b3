/*
 * Draws the modal settings popup and keeps the secret broker forms in step with it.
 * DrawSettingsModal opens the popup when openSettingsRequested is set, then each frame lays out
 * five cards at fixed unscaled positions, each drawn by its own function through Card, which
 * scales them. The forms are reset when the popup opens and on every way it closes: its buttons,
 * CloseSettingsModal from outside, or any other close caught through settingsWereOpen. Edits write
 * into view.settings directly and raise pending.settingsChanged; theme, logging and profile
 * actions go through their own pending fields or helpers.
 */
#include <algorithm>
#include <string>

#include "ui/MainWindowViewState.h"
#include "ui/SecretFieldHygiene.h"
#include "ui/ViewWidgetsProbe.h"
#include "ui/WorkspaceProfiles.h"

namespace {

// The same text names the popup when it is opened and begun, and its hashed id is kept for
// CloseSettingsModal.
constexpr const char* SettingsPopupId = "Application settings";
constexpr const char* ThemeItems[] = {"Dark", "Light"};
constexpr const char* ProfileItems[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};

// Unlike WipeSecretForms, pending broker changes are left in place.
void ResetForms(MainWindowView::Implementation& view) {
    WipeAlpacaForm(view);
    WipeSchwabForm(view);
    RefreshIbkrForm(view);
}

float InputLeft(float s) {
    // Left edge of a 168-unit input placed 16 units in from the window's right edge, both scaled.
    return ImGui::GetWindowWidth() - 16.0f * s - 168.0f * s;
}

// A value right-aligned on a card row.
void DrawRowValue(float y, float s, const ImVec4& colour, std::string_view text) {
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    DrawLabel(ImGui::GetWindowWidth() - 16.0f * s - width, y, ImGui::GetFrameHeight(), colour, text);
}

void DrawAppearanceCard(MainWindowView::Implementation& view, float s) {
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    const float frameHeight = ImGui::GetFrameHeight();
    DrawLabel(16.0f * s, 48.0f * s, frameHeight, palette[PalettePrimaryText], "Theme");
    ImGui::SetCursorPos(ImVec2(InputLeft(s), 48.0f * s));
    ImGui::SetNextItemWidth(168.0f * s);
    int theme = static_cast<int>(settings.theme);
    // A theme pick is only recorded as pending; picking the current theme again cancels an earlier
    // pending change.
    if (DrawCombo("##appearance theme", theme, ThemeItems, 2, s)) {
        if (static_cast<ColorTheme>(theme) == settings.theme) {
            view.themeChangePending = false;
        } else {
            view.pendingTheme = static_cast<ColorTheme>(theme);
            view.themeChangePending = true;
        }
    }

    DrawLabel(16.0f * s, 88.0f * s, frameHeight, palette[PalettePrimaryText], "UI scale");
    DrawRowValue(88.0f * s, s, palette[PaletteSecondaryText], std::to_string(settings.uiScalePercent) + "%");
    ImGui::SetCursorPos(ImVec2(16.0f * s, 112.0f * s));
    ImGui::SetNextItemWidth(ImGui::GetWindowWidth() - 32.0f * s);
    // The slider works in whole steps from MinUiScalePercent; integer division puts a percent
    // lying between steps on the step below.
    int step = (settings.uiScalePercent - MinUiScalePercent) / UiScalePercentStep;
    const int steps = (MaxUiScalePercent - MinUiScalePercent) / UiScalePercentStep;
    // The empty format hides the slider's own number; the percent is shown by the row value above
    // it.
    if (ImGui::SliderInt("##ui scale", &step, 0, steps, "", ImGuiSliderFlags_NoInput | ImGuiSliderFlags_AlwaysClamp)) {
        // Clamped again and turned back into a percent: step * UiScalePercentStep +
        // MinUiScalePercent.
        settings.uiScalePercent = std::clamp(step, 0, steps) * UiScalePercentStep + MinUiScalePercent;
        view.pending.settingsChanged = true;
    }
    ProbeLastItem("##ui scale");
}

void DrawAudioCard(MainWindowView::Implementation& view, float s) {
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    if (DrawToggleRow("##speak ticker symbol", "Speak ticker symbol", 48.0f * s, settings.speakSymbol, palette, s)) {
        // The global toggle is copied to every watchlist entry, replacing each entry's own
        // setting.
        for (auto& entry : settings.watchlist) {
            entry.configuration.speakSymbol = settings.speakSymbol;
        }
        view.pending.settingsChanged = true;
    }
    if (DrawToggleRow("##directional pitch", "Directional pitch", 88.0f * s, settings.directionalPitch, palette, s)) {
        for (auto& entry : settings.watchlist) {
            entry.configuration.directionalPitch = settings.directionalPitch;
        }
        view.pending.settingsChanged = true;
    }
}

// Example: a profile with tickers holding 1 gives Saved (1 ticker), holding 3 gives Saved (3
// tickers).
std::string TemplateStatus(const WorkspaceProfile& profile) {
    if (!profile.withTickers) {
        return "Saved layout";
    }
    const std::size_t n = profile.tickers.size();
    return "Saved (" + std::to_string(n) + (n == 1 ? " ticker)" : " tickers)");
}

void DrawWorkspaceCard(MainWindowView::Implementation& view, float s) {
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    const float frameHeight = ImGui::GetFrameHeight();
    DrawLabel(16.0f * s, 48.0f * s, frameHeight, palette[PalettePrimaryText], "Template");
    ImGui::SetCursorPos(ImVec2(InputLeft(s), 48.0f * s));
    ImGui::SetNextItemWidth(168.0f * s);
    // A stored slot past the last profile reads as the last one, so indexing profiles below stays
    // in range; the stored value changes only when the user picks.
    int selected = static_cast<int>(std::min<std::uint64_t>(settings.selectedProfile, WorkspaceProfileCount - 1));
    if (DrawCombo("##workspace profile", selected, ProfileItems, static_cast<int>(WorkspaceProfileCount), s)) {
        settings.selectedProfile = static_cast<std::uint64_t>(selected);
        view.pending.settingsChanged = true;
    }
    const auto slot = static_cast<std::uint64_t>(selected);
    const WorkspaceProfile& profile = settings.profiles[slot];

    DrawLabel(16.0f * s, 88.0f * s, frameHeight, palette[PalettePrimaryText], "Template status");
    if (profile.inUse) {
        DrawRowValue(88.0f * s, s, palette[PalettePositive], TemplateStatus(profile));
    } else {
        DrawRowValue(88.0f * s, s, palette[PaletteMutedText], "Empty");
    }
    // The key name doubles as the shortcut in the hint, e.g. F3 loads | Shift+F3 saves.
    const std::string key = ProfileItems[slot];
    const std::string hint = key + " loads  |  Shift+" + key + " saves";
    const float hintWidth = ImGui::CalcTextSize(hint.c_str()).x;
    DrawLabel((ImGui::GetWindowWidth() - hintWidth) * 0.5f, 118.0f * s, ImGui::GetFontSize(), palette[PaletteMutedText],
              hint);

    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float widths[] = {90.0f * s, 94.0f * s, 50.0f * s, 52.0f * s};
    // Four buttons and the three gaps between them, centred in the window.
    const float total = widths[0] + widths[1] + widths[2] + widths[3] + 3.0f * spacing;
    float x = (ImGui::GetWindowWidth() - total) * 0.5f;
    const float y = 136.0f * s;
    // Copied once and handed to whichever profile action runs this frame.
    const WindowBounds captured = settings.currentBounds;
    ImGui::SetCursorPos(ImVec2(x, y));
    const bool storeLayout = DrawButton("Save layout", ImVec2(widths[0], frameHeight));
    x += widths[0] + spacing;
    ImGui::SetCursorPos(ImVec2(x, y));
    const bool storeTickers = DrawButton("With tickers", ImVec2(widths[1], frameHeight));
    x += widths[1] + spacing;
    // Load and Clear are disabled for an unused slot.
    ImGui::BeginDisabled(!profile.inUse);
    ImGui::SetCursorPos(ImVec2(x, y));
    const bool load = DrawButton("Load", ImVec2(widths[2], frameHeight));
    x += widths[2] + spacing;
    ImGui::SetCursorPos(ImVec2(x, y));
    const bool clear = DrawButton("Clear", ImVec2(widths[3], frameHeight));
    ImGui::EndDisabled();

    // At most one action runs per frame, saves first; With tickers also stores the tickers.
    if (storeLayout || storeTickers) {
        StoreProfile(view, slot, captured, storeTickers);
    } else if (load) {
        OnLoadProfile(view, slot, captured);
    } else if (clear && ClearProfile(settings, slot)) {
        view.pending.settingsChanged = true;
    }
}

void DrawDiagnosticsCard(MainWindowView::Implementation& view, float s) {
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    if (DrawToggleRow("##diagnostic logging", "Logging", 48.0f * s, settings.loggingEnabled, palette, s)) {
        // The old status text is dropped so the status row reads fresh after the toggle; the
        // requested state goes to pending.logging.
        settings.loggingStatusText.clear();
        view.pending.logging = settings.loggingEnabled;
        view.pending.settingsChanged = true;
    }
    DrawLabel(16.0f * s, 88.0f * s, ImGui::GetFrameHeight(), palette[PalettePrimaryText], "Status");
    // Active wins; otherwise any status text left is shown as Unavailable, and none as Off.
    if (settings.loggingActive) {
        DrawRowValue(88.0f * s, s, palette[PalettePositive], "Active");
    } else if (!settings.loggingStatusText.empty()) {
        DrawRowValue(88.0f * s, s, palette[PaletteNegative], "Unavailable");
    } else {
        DrawRowValue(88.0f * s, s, palette[PaletteMutedText], "Off");
    }
}

template <typename Draw>
void Card(MainWindowView::Implementation& view, const char* id, const char* title, ImVec2 position, ImVec2 size,
          Draw draw) {
    // Position and size arrive unscaled and are multiplied by the view scale here.
    const float s = view.Scale();
    if (DrawCard(id, title, ImVec2(position.x * s, position.y * s), ImVec2(size.x * s, size.y * s), view.Palette(),
                 view.semiboldFont, s)) {
        draw();
    }
    // EndChild pairs with DrawCard whatever it returned; the body is drawn only on true.
    ImGui::EndChild();
}

void CloseFromButton(MainWindowView::Implementation& view) {
    ResetForms(view);
    // Cleared before closing so the next frame's closed branch does not reset the forms a second
    // time.
    view.settingsWereOpen = false;
    ImGui::CloseCurrentPopup();
}

}  // namespace

void CloseSettingsModal(MainWindowView::Implementation& view) {
    if (!view.settingsWereOpen) {
        return;
    }
    ResetForms(view);
    view.settingsWereOpen = false;
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr || view.settingsPopupId == 0) {
        return;
    }
    // Searches the open popup stack for the settings popup; ClosePopupToLevel closes it and any
    // popup opened above it, without restoring focus to the window behind.
    for (int level = 0; level < context->OpenPopupStack.Size; ++level) {
        if (context->OpenPopupStack[level].PopupId == view.settingsPopupId) {
            ImGui::ClosePopupToLevel(level, false);
            break;
        }
    }
}

void DrawSettingsModal(MainWindowView::Implementation& view) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    // Reset on opening so the secret fields start empty and the IBKR fields start from the saved
    // settings.
    if (view.openSettingsRequested) {
        ResetForms(view);
        ImGui::OpenPopup(SettingsPopupId);
        view.settingsPopupId = ImGui::GetID(SettingsPopupId);
        view.openSettingsRequested = false;
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 full(760.0f * s, 746.0f * s);
    // The popup shrinks to the viewport less 16 scaled units, never past its full size or below 1.
    // Example at scale 1: a 700-wide viewport gives width 684, under 760, so a horizontal
    // scrollbar is added.
    const ImVec2 size(std::min(std::max(1.0f, viewport->Size.x - 16.0f * s), full.x),
                      std::min(std::max(1.0f, viewport->Size.y - 16.0f * s), full.y));
    const bool narrower = size.x < full.x;
    const bool lower = size.y < full.y;
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    // Scrolling is switched off only when the full content fits.
    if (!narrower && !lower) {
        flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    }
    if (narrower) {
        flags |= ImGuiWindowFlags_HorizontalScrollbar;
    }
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size);
    // The content keeps its full size, so a smaller window scrolls instead of squeezing the cards.
    ImGui::SetNextWindowContentSize(full);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, s);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, palette[PaletteWorkspace]);
    ImGui::PushStyleColor(ImGuiCol_Border, palette[PaletteDivider]);
    const bool open = ImGui::BeginPopupModal(SettingsPopupId, nullptr, flags);
    // Popped right after BeginPopupModal: these values only shape the popup window itself and must
    // be popped whether it opened or not.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    if (!open) {
        if (view.settingsWereOpen) {  // closed some other way than by its buttons
            ResetForms(view);
            view.settingsWereOpen = false;
        }
        return;
    }
    // Marks the popup as shown so a close by any path is noticed on a later frame.
    view.settingsWereOpen = true;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f * s, 7.0f * s));

    ImGui::SetCursorPos(ImVec2(24.0f * s, 16.0f * s));
    DrawTextWithFont(view.semiboldFont.Pick(20.0f * s), 20.0f * s, ImGui::GetCursorScreenPos(),
                     PaletteColor(palette, PalettePrimaryText), "Settings");
    DrawLabel(24.0f * s, 45.0f * s, ImGui::GetFontSize(), palette[PaletteSecondaryText],
              "Appearance, market data, speech, and workspace preferences");

    // Positions and sizes are unscaled units; Card applies the scale.
    Card(view, "Appearance settings card", "Appearance", ImVec2(24, 82), ImVec2(348, 152),
         [&] { DrawAppearanceCard(view, s); });
    Card(view, "Broker settings card", "Market data", ImVec2(388, 82), ImVec2(348, 252),
         [&] { DrawMarketDataSettings(view); });
    Card(view, "Audio settings card", "Audio", ImVec2(388, 350), ImVec2(348, 152), [&] { DrawAudioCard(view, s); });
    Card(view, "Workspace settings card", "Ticker templates", ImVec2(24, 250), ImVec2(348, 198),
         [&] { DrawWorkspaceCard(view, s); });
    Card(view, "Diagnostic settings card", "Diagnostics", ImVec2(388, 518), ImVec2(348, 132),
         [&] { DrawDiagnosticsCard(view, s); });

    ImGui::SetCursorPos(ImVec2(24.0f * s, 666.0f * s));
    const ImVec2 lineStart = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(lineStart, ImVec2(lineStart.x + 712.0f * s, lineStart.y),
                                        PaletteColor(palette, PaletteDivider), s);

    const float frameHeight = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(24.0f * s, 690.0f * s));
    // About asks for the about box and closes settings through the same reset path as Done.
    if (DrawButton("About", ImVec2(120.0f * s, frameHeight))) {
        view.openAboutRequested = true;
        CloseFromButton(view);
    }
    ImGui::SetCursorPos(ImVec2(616.0f * s, 690.0f * s));
    if (DrawAccentButton("Done", ImVec2(120.0f * s, frameHeight), palette)) {
        CloseFromButton(view);
    }
    // Pops the frame padding pushed after the popup opened.
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}
