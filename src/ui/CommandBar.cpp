/*
 * Draws the command bar as a fixed-height child window holding a symbol field, an interval
 * stepper, Add and Remove buttons, an audio toggle and a view toolbar on the right. Handlers only
 * change the settings and leave requests in view.pending or in view flags such as
 * themeChangePending, for other code to act on. Watchlist edits go through the CommandBarWatchlist
 * functions. ToolbarLeft and DrawViewToolbar must agree on every toolbar width.
 */
#include <algorithm>

#include "ui/CommandBarWatchlist.h"
#include "ui/MainWindowViewSnapshots.h"
#include "ui/MainWindowViewState.h"
#include "ui/ViewWidgetsProbe.h"

namespace {

// Letters become upper case as they are typed, and the field returns true only on Enter. Its text
// is selected on focus, so typing replaces the previous symbol.
constexpr ImGuiInputTextFlags SymbolFieldFlags =
    ImGuiInputTextFlags_CharsUppercase | ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll;

// The icon is drawn after the button, over the rectangle the button took, so it sits on top of the
// button's background.
bool DrawIconButton(const char* id, Icon icon, ImVec2 size, const MainWindowView::Implementation& view) {
    const bool clicked = DrawButton(id, size);
    const ImRect rect = imgui_compat::LastItemRect();
    DrawIcon(view.atlases, icon, rect.GetCenter(), view.Scale(), view.settings.theme);
    return clicked;
}

}  // namespace

// Does nothing until view.Accepted() holds. Refused and WatchlistFull only set the status text and
// ask for no save. AlreadyPresent has already selected the existing entry, so it only asks for a
// save. Added also restarts the wait for fresh data and sends the new symbol list.
void OnAddTicker(MainWindowView::Implementation& view) {
    if (!view.Accepted()) {
        return;
    }
    auto& settings = view.settings;
    switch (AddTicker(settings)) {
    case AddTickerResult::EmptyInput:
        break;
    case AddTickerResult::Refused:
        settings.statusText = RefusedSymbolText;
        break;
    case AddTickerResult::WatchlistFull:
        settings.statusText = WatchlistFullText;
        break;
    case AddTickerResult::AlreadyPresent:
        view.pending.settingsChanged = true;
        break;
    case AddTickerResult::Added:
        view.pending.settingsChanged = true;
        BeginAwaitingFreshData(settings);
        view.pending.symbols = WatchlistSymbols(settings);
        break;
    }
}

// Acts only when an entry matching the active symbol was removed; the remaining list, which may be
// empty, is then published.
void OnRemoveTicker(MainWindowView::Implementation& view) {
    if (RemoveActiveTicker(view.settings)) {
        BeginAwaitingFreshData(view.settings);
        view.pending.symbols = WatchlistSymbols(view.settings);
        view.pending.settingsChanged = true;
    }
}

void DrawCommandBar(MainWindowView::Implementation& view, const WindowBounds& captured) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    // The padding and band colour are pushed only around BeginChild, so they shape the child
    // window itself and are already popped when its contents are laid out.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[PaletteBand]);
    imgui_compat::BeginChild("Command bar", ImVec2(0, 72.0f * s), imgui_compat::ChildFlags_None,
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    const ImVec2 origin = ImGui::GetWindowPos();
    const float width = ImGui::GetWindowWidth();
    const float bottom = origin.y + ImGui::GetWindowHeight() - 1.0f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(origin.x, bottom), ImVec2(origin.x + width, bottom),
                                        PaletteColor(palette, PaletteDivider), 1.0f);
    const float fontSize = ImGui::GetFontSize();
    const float frameHeight = ImGui::GetFrameHeight();

    // Positions are design units multiplied by s; at s = 1.5 the symbol field starts at x = 24 and
    // is 252 wide.
    DrawLabel(16.0f * s, 7.0f * s, fontSize, palette[PaletteSecondaryText], "Symbol");
    ImGui::SetCursorPos(ImVec2(16.0f * s, 29.0f * s));
    ImGui::SetNextItemWidth(168.0f * s);
    const bool entered = ImGui::InputTextWithHint("##symbol", "Type ticker", settings.tickerInput.data(),
                                                  settings.tickerInput.size(), SymbolFieldFlags);
    ProbeLastItem("##symbol");
    view.symbolFieldId = imgui_compat::LastItemId();
    if (entered && !TickerInputText(settings).empty()) {
        OnAddTicker(view);
    }

    DrawLabel(196.0f * s, 7.0f * s, fontSize, palette[PaletteSecondaryText], "Interval in seconds");
    ImGui::SetCursorPos(ImVec2(196.0f * s, 29.0f * s));
    // A changed interval is copied into every watchlist entry, since all tickers share one
    // interval.
    if (DrawNumberStepper("interval", settings.interval, MinInterval, MaxInterval, view.intervalWheelAccumulator,
                          168.0f * s, palette, s)) {
        ApplyIntervalToAll(settings);
        view.pending.settingsChanged = true;
    }
    view.intervalFieldId = NumberStepperFieldId("interval");

    // The columns sit 12 units apart: 16 + 168 + 12 = 196, 196 + 168 + 12 = 376, 376 + 80 + 12 =
    // 468, and 468 + 80 + 12 = 560.
    ImGui::SetCursorPos(ImVec2(376.0f * s, 29.0f * s));
    if (DrawAccentButton("Add", ImVec2(80.0f * s, frameHeight), palette) && !TickerInputText(settings).empty()) {
        OnAddTicker(view);
    }
    ImGui::SetCursorPos(ImVec2(468.0f * s, 29.0f * s));
    // Remove is disabled while no symbol is active; OnRemoveTicker also changes nothing if the
    // active symbol is missing from the list.
    ImGui::BeginDisabled(settings.activeSymbol.empty());
    if (DrawButton("Remove", ImVec2(80.0f * s, frameHeight))) {
        OnRemoveTicker(view);
    }
    ImGui::EndDisabled();
    ImGui::SetCursorPos(ImVec2(560.0f * s, 29.0f * s));
    if (DrawAudioButton("##audio", view.atlases, settings, palette, settings.theme, ImVec2(120.0f * s, frameHeight),
                        s)) {
        settings.audioOn = !settings.audioOn;
        view.pending.settingsChanged = true;
    }
    DrawViewToolbar(view, 29.0f * s, captured);
    ImGui::EndChild();
}

// Shows muted when audioOn is false, paused when audio is on but IsAudioPaused holds, and on
// otherwise; only the last uses the speaker-on icon. The icon box, gap and text are centred as a
// group, pinned to the left edge when they are wider than the button. For a 120-wide button, a 20
// box, a 6 gap and 70 of text, left = Min.x + (120 − 96) / 2 = Min.x + 12.
bool DrawAudioButton(const char* label, const IconAtlasViews& atlases, const ApplicationSettings& settings,
                     const ImVec4* palette, ColorTheme theme, ImVec2 size, float scale) {
    const bool clicked = DrawButton(label, size);
    const ImRect rect = imgui_compat::LastItemRect();
    const bool paused = IsAudioPaused(settings);
    const Icon icon = settings.audioOn && !paused ? Icon::SpeakerOn : Icon::SpeakerMuted;
    const std::string_view text = !settings.audioOn ? "Audio muted" : paused ? "Audio paused" : "Audio on";
    const float box = SpriteOf(icon).displayWidth * 1.25f * scale;
    const float gap = 6.0f * scale;
    const ImVec2 textSize = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const float left = rect.Min.x + std::max(0.0f, (rect.GetWidth() - (box + gap + textSize.x)) * 0.5f);
    const float centreY = rect.GetCenter().y;
    DrawIcon(atlases, icon, ImVec2(left + box * 0.5f, centreY), scale, theme);
    DrawText(ImVec2(left + box + gap, centreY - textSize.y * 0.5f), PaletteColor(palette, PalettePrimaryText), text);
    return clicked;
}

// Sums the toolbar from the right: a 16 margin, the 36 theme button, 8 + 36 for the settings
// button in Full view only, an 8 gap, the 36 pin, a 12 gap and the 120 view button. At s = 1 the
// toolbar starts 272 before the right edge in Full view and 228 in Strip view.
float ToolbarLeft(const MainWindowView::Implementation& view) {
    const float s = view.Scale();
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float settingsButton = view.settings.viewMode == ViewMode::Full ? 8.0f * s + 36.0f * s : 0.0f;
    return right - 16.0f * s - 36.0f * s - settingsButton - 8.0f * s - 36.0f * s - 12.0f * s - 120.0f * s;
}

void DrawViewToolbar(MainWindowView::Implementation& view, float y, const WindowBounds& captured) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    const float frameHeight = ImGui::GetFrameHeight();
    const bool strip = settings.viewMode == ViewMode::Strip;
    float x = ToolbarLeft(view);

    ImGui::SetCursorPos(ImVec2(x, y));
    if (DrawButton(strip ? "Full view" : "Strip view", ImVec2(120.0f * s, frameHeight))) {
        SwitchViewMode(view, strip ? ViewMode::Full : ViewMode::Strip, captured);
    }
    x += 120.0f * s + 12.0f * s;
    ImGui::SetCursorPos(ImVec2(x, y));
    // This is read before the click, so the three pushed colours are still popped when this click
    // turns alwaysOnTop off.
    const bool pinned = settings.alwaysOnTop;
    if (pinned) {
        ImGui::PushStyleColor(ImGuiCol_Button, palette[PaletteHighlight]);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette[PaletteHighlight]);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette[PaletteControlPressed]);
    }
    if (DrawIconButton("##always on top", Icon::Pin, ImVec2(36.0f * s, frameHeight), view)) {
        settings.alwaysOnTop = !settings.alwaysOnTop;
        view.pending.alwaysOnTop = settings.alwaysOnTop;
        view.pending.settingsChanged = true;
    }
    if (pinned) {
        ImGui::PopStyleColor(3);
    }
    x += 36.0f * s + 8.0f * s;
    ImGui::SetCursorPos(ImVec2(x, y));
    if (DrawIconButton("##theme", Icon::Sun, ImVec2(36.0f * s, frameHeight), view)) {
        // The theme is only requested here; settings.theme keeps its value, so the rest of this
        // frame draws with the current palette.
        view.pendingTheme = settings.theme == ColorTheme::Light ? ColorTheme::Dark : ColorTheme::Light;
        view.themeChangePending = true;
    }
    if (!strip) {
        x += 36.0f * s + 8.0f * s;
        ImGui::SetCursorPos(ImVec2(x, y));
        if (DrawIconButton("##settings", Icon::Gear, ImVec2(36.0f * s, frameHeight), view)) {
            view.openSettingsRequested = true;
        }
    }
}

// Does nothing when the window is already in the requested mode. Entering Strip stores the
// captured bounds on the view and in settings.fullViewBounds and keeps the position. The width
// becomes at least stripWidth (900 wide with a stripWidth of 1000 becomes 1000), and the height
// becomes stripHeight. Leaving Strip restores the stored bounds.
void SwitchViewMode(MainWindowView::Implementation& view, ViewMode mode, const WindowBounds& captured) {
    auto& settings = view.settings;
    if (settings.viewMode == mode) {
        return;
    }
    if (mode == ViewMode::Strip) {
        view.rememberedFullBounds = captured;
        const WindowBounds strip{captured.x, captured.y, std::max(captured.width, view.stripWidth), view.stripHeight,
                                 false};
        view.pending.geometry = strip;
        view.pending.applyGeometry = true;
        settings.currentBounds = strip;
        settings.fullViewBounds = captured;
    } else {
        view.pending.geometry = view.rememberedFullBounds;
        view.pending.applyGeometry = true;
        settings.currentBounds = view.rememberedFullBounds;
    }
    settings.viewMode = mode;
    settings.placementLoaded = true;
    view.pending.settingsChanged = true;
}
