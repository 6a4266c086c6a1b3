/*
 * Draws the strip window over the main viewport's work area. It has a 44*s top band with logo,
 * connection pill and audio toggle, a symbol field with Add and Remove buttons, the view toolbar,
 * and the quote metrics table below. Until the disclosures are accepted, everything is disabled
 * and the disclosures popup is kept open. Button results are gathered while drawing and acted on
 * only after the table, with Remove taking precedence over Add.
 */
#include <algorithm>

#include "ui/CommandBarWatchlist.h"
#include "ui/MainWindowViewState.h"
#include "ui/ViewWidgetsProbe.h"

void DrawStripView(MainWindowView::Implementation& view, const WindowBounds& captured) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("Vantora Ticker Strip", nullptr, MainWindowFlags);
    ImGui::PopStyleVar();

    const bool accepted = view.Accepted();
    // Opens the popup only when it is not already open, so its state is not reset each frame.
    if (!accepted && !ImGui::IsPopupOpen(DisclosuresPopupId)) {
        ImGui::OpenPopup(DisclosuresPopupId);
    }
    // Stays disabled until EndDisabled near the end. DrawRequiredDisclosures comes after that, so
    // the popup remains usable.
    ImGui::BeginDisabled(!accepted);

    const ImVec2 origin = ImGui::GetWindowPos();
    const float width = ImGui::GetWindowWidth();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + 44.0f * s), PaletteColor(palette, PaletteBand));
    // The divider runs one pixel above the band's bottom edge.
    drawList->AddLine(ImVec2(origin.x, origin.y + 44.0f * s - 1.0f),
                      ImVec2(origin.x + width, origin.y + 44.0f * s - 1.0f), PaletteColor(palette, PaletteDivider),
                      1.0f);
    DrawIcon(view.atlases, Icon::LogoTile, ImVec2(origin.x + 22.0f * s, origin.y + 22.0f * s), s, settings.theme);

    ImGui::SetCursorPos(ImVec2(46.0f * s, 8.0f * s));
    DrawConnectionPill(view);
    ImGui::SetCursorPos(ImVec2(178.0f * s, 8.0f * s));
    if (DrawAudioButton("##strip audio", view.atlases, settings, palette, settings.theme, ImVec2(120.0f * s, 28.0f * s),
                        s)) {
        settings.audioOn = !settings.audioOn;
        view.pending.settingsChanged = true;
    }

    DrawLabel(310.0f * s, 8.0f * s, 28.0f * s, palette[PaletteSecondaryText], "Symbol");
    // Space left before the toolbar after the "Symbol" label (48*s), both 76*s buttons and three
    // 8*s gaps. For example, with ToolbarLeft at 700 and s = 1: 700 - 12 - 310 - 48 - 152 - 24 =
    // 154.
    const float room = ToolbarLeft(view) - 12.0f * s - 310.0f * s - 48.0f * s - 2.0f * 76.0f * s - 3.0f * 8.0f * s;
    // Kept between 112*s and 168*s. When room is under 112*s, the field still gets 112*s.
    const float fieldWidth = std::clamp(room, 112.0f * s, 168.0f * s);
    ImGui::PushFont(view.regularFont.At(13.0f));
    const float fieldHeight = ImGui::GetFrameHeight();
    // Centres the frame height inside the 28*s row.
    ImGui::SetCursorPos(ImVec2(366.0f * s, 8.0f * s + std::max(0.0f, (28.0f * s - fieldHeight) * 0.5f)));
    ImGui::SetNextItemWidth(fieldWidth);
    // Edits settings.tickerInput in place, as uppercase. It returns true only when Enter is
    // pressed.
    const bool entered = ImGui::InputTextWithHint(
        "##strip symbol", "Type ticker", settings.tickerInput.data(), settings.tickerInput.size(),
        ImGuiInputTextFlags_CharsUppercase | ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    ProbeLastItem("##strip symbol");
    ImGui::PopFont();

    const std::string_view input = TickerInputText(settings);
    // Add is disabled for empty input and for the symbol already active.
    const bool canAdd = !input.empty() && input != settings.activeSymbol;
    float x = 366.0f * s + fieldWidth + 8.0f * s;
    ImGui::SetCursorPos(ImVec2(x, 8.0f * s));
    ImGui::BeginDisabled(!canAdd);
    const bool addClicked = DrawAccentButton("Add", ImVec2(76.0f * s, 28.0f * s), palette);
    ImGui::EndDisabled();
    x += 76.0f * s + 8.0f * s;
    ImGui::SetCursorPos(ImVec2(x, 8.0f * s));
    ImGui::BeginDisabled(settings.activeSymbol.empty());
    const bool removeClicked = DrawButton("Remove", ImVec2(76.0f * s, 28.0f * s));
    ImGui::EndDisabled();

    DrawViewToolbar(view, 8.0f * s, captured);

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(10.0f * s, 2.0f * s));
    ImGui::SetCursorPos(ImVec2(12.0f * s, 52.0f * s));
    DrawQuoteMetricsTable(view, 70.0f * s, std::max(1.0f, width - 24.0f * s));
    ImGui::PopStyleVar();

    // Remove is checked first, so one frame never runs both actions.
    if (removeClicked) {
        OnRemoveTicker(view);
    } else if (addClicked || (entered && canAdd)) {
        OnAddTicker(view);
    }
    // The About modal is only drawn once the disclosures are accepted and the strip is the current
    // view mode.
    if (view.Accepted() && settings.viewMode == ViewMode::Strip) {
        DrawAboutModal(view);
    }
    ImGui::EndDisabled();
    DrawRequiredDisclosures(view);
    ImGui::End();
}
