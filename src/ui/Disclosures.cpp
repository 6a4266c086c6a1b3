/*
 * Draws two modals. One is a required disclosures modal, shown until it is accepted. The other is
 * an About modal, opened on request. The disclosures modal has a scrolling text child sized to the
 * space left after two consent rows and an accept button, and accepting needs both boxes ticked.
 * Accepting records consent and applies any deferred view mode and geometry. The modal sits over
 * its own backdrop: an optional blur callback plus a theme-tinted dim, in place of ImGui's dim,
 * which is made transparent.
 */
#include <algorithm>

#include "ui/CommandBarWatchlist.h"
#include "ui/MainWindowViewState.h"
#include "ui/ViewWidgetsProbe.h"

namespace {

constexpr const char* AboutPopupId = "About Vantora Ticker";
constexpr const char* ProductVersion = "0.1.26";

constexpr const char* AudioLatencyText =
    "Spoken values can be out of date. Each value is spoken after Market Data is retrieved, so what you hear may "
    "not match the current market. Audio may be delayed, rounded, incomplete, inaccurate, skipped, or interrupted "
    "based on your settings, your Data Provider, network conditions, and your computer. Do not rely on Audio Output "
    "alone when making trading or other financial decisions. Confirm relevant Market Data through your broker or "
    "Data Provider before acting.";

constexpr const char* FinancialRiskText =
    "Trading involves substantial risk of loss. You can lose some or all of the money you invest. Trading is not "
    "suitable for everyone. Only trade with money you can afford to lose.\n\n"
    "Not investment advice. Vantora Ticker is a read-only tool that displays and reads aloud market data for "
    "symbols you choose, from your own data provider account. It does not place trades. Vantora does not provide "
    "investment, trading, financial, legal, or tax advice, and does not recommend or endorse buying or selling any "
    "security.\n\n"
    "Your decisions are your own. You alone decide whether and how to trade, and you are responsible for your "
    "trading decisions. Consider talking with a qualified professional before making financial decisions.\n\n"
    "Data and audio may be delayed or wrong. Market data comes from your data provider, not from Vantora. It may "
    "be delayed, incomplete, out of order, or inaccurate. Spoken values are read after they are retrieved, may be "
    "rounded, and can lag behind the market. Confirm relevant Market Data through your broker or Data Provider "
    "before acting. See the Audio Latency Disclaimer.\n\n"
    "Past movements are not predictions. Past prices and ranges do not indicate future results.\n\n"
    "No affiliation. Vantora is not affiliated with or endorsed by Charles Schwab & Co., Inc. or any other Data "
    "Provider.";

constexpr const char* AudioConsentText =
    "I understand that Audio Output may be delayed, rounded, incomplete, interrupted, or inaccurate.";
constexpr const char* RiskConsentText = "I have read and understand the Financial Risk Disclaimer.";

// The width is clamped to at least 1 because ImGui wraps only for a positive wrap width; a zero or
// negative width would measure the text as one unwrapped line.
float WrappedHeight(const char* text, float width) {
    return ImGui::CalcTextSize(text, nullptr, false, std::max(1.0f, width)).y;
}

// The position is taken before TextWrapped, so the probe gets the text's top-left and, from the
// item rectangle, its bottom-right.
void DrawWrappedText(const char* text, ImU32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    const ImVec2 position = ImGui::GetCursorScreenPos();
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
    ProbeText(text, position, ImGui::GetItemRectMax(), colour);
}

// The row height h is the larger of the checkbox and the wrapped text, and both are centred in it.
// With a frameHeight of 20 and text 34 high, h = 34, the checkbox sits 7 lower and the text at 0.
// Border and hover colours follow the flag. Afterwards the cursor ends below the row plus the item
// spacing.
void DrawConsentRow(const char* id, const char* text, bool& flag, float width, const ImVec4* palette) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 p = ImGui::GetCursorPos();
    const float frameHeight = ImGui::GetFrameHeight();
    const float textWidth = std::max(1.0f, width - frameHeight - style.ItemInnerSpacing.x);
    const float textHeight = WrappedHeight(text, textWidth);
    const float h = std::max(frameHeight, textHeight);
    ImGui::SetCursorPos(ImVec2(p.x, p.y + (h - frameHeight) * 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Border, palette[flag ? PaletteAccent : PaletteMutedText]);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, palette[flag ? PaletteAccentHovered : PaletteControlHovered]);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, palette[flag ? PaletteAccentPressed : PaletteControlPressed]);
    ImGui::Checkbox(id, &flag);
    ProbeLastItem(id);
    ImGui::PopStyleColor(3);
    const float textX = p.x + frameHeight + style.ItemInnerSpacing.x;
    ImGui::SetCursorPos(ImVec2(textX, p.y + (h - textHeight) * 0.5f));
    ImGui::PushTextWrapPos(p.x + width);
    DrawWrappedText(text, ImGui::GetColorU32(ImGuiCol_Text));
    ImGui::PopTextWrapPos();
    // The cursor returns to the text's top-left so an invisible button can cover the label,
    // letting a click on the text toggle the flag; PushID keeps the two rows' button ids apart.
    ImGui::SetCursorPos(ImVec2(textX, p.y + (h - textHeight) * 0.5f));
    ImGui::PushID(id);
    if (ImGui::InvisibleButton("##consent text", ImVec2(textWidth, std::max(1.0f, textHeight)))) {
        flag = !flag;
    }
    ImGui::PopID();
    ImGui::SetCursorPos(ImVec2(p.x, p.y + h + style.ItemSpacing.y));
}

// The blur and the dimming run before the modal's own window: they are recorded first and then
// moved to the front of its command list.
void AddBackdrop(MainWindowView::Implementation& view) {
    // ImDrawList keeps an open command last. If it is still empty, with no elements and no
    // callback, the first backdrop command goes into it; otherwise backdrop commands start at the
    // current size.
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const bool lastEmpty =
        drawList->CmdBuffer.back().ElemCount == 0 && drawList->CmdBuffer.back().UserCallback == nullptr;
    const int first = drawList->CmdBuffer.Size - (lastEmpty ? 1 : 0);
    if (view.blurCallback != nullptr) {
        drawList->AddCallback(view.blurCallback, view.blurUserData);
    }
    // The renderer resets its state after the blur callback, so the dim rectangle draws with
    // normal render state.
    drawList->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec4 dim = view.settings.theme == ColorTheme::Light ? ImVec4(0.82f, 0.85f, 0.90f, 0.52f)
                                                                : ImVec4(0.01f, 0.02f, 0.04f, 0.48f);
    // A full-screen clip lets the dim cover the whole viewport, not just the modal window.
    drawList->PushClipRectFullScreen();
    drawList->AddRectFilled(viewport->Pos,
                            ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y),
                            ImGui::ColorConvertFloat4ToU32(dim));
    drawList->PopClipRect();
    const int end = drawList->CmdBuffer.Size - 1;  // the open command stays last
    // Rotates the backdrop commands [first, end) to the front of the buffer, so they draw before
    // the modal's own commands. The open last command keeps its place.
    std::rotate(drawList->CmdBuffer.begin(), drawList->CmdBuffer.begin() + first, drawList->CmdBuffer.begin() + end);
    // A zero-area triangle keeps later commands from merging back into a moved one.
    const ImVec2 point = viewport->Pos;
    // PrimReserve adds three indices and three vertices to the open command; the three PrimVtx
    // calls fill them with one repeated point.
    drawList->PrimReserve(3, 3);
    drawList->PrimVtx(point, drawList->_Data->TexUvWhitePixel, 0);
    drawList->PrimVtx(point, drawList->_Data->TexUvWhitePixel, 0);
    drawList->PrimVtx(point, drawList->_Data->TexUvWhitePixel, 0);
}

}  // namespace

// Sets both consent flags and the accepted disclosure version, and clears the checkboxes. A
// deferred view is applied once and then reset. A deferred Strip view gets the same shape rules as
// SwitchViewMode: width at least stripWidth, height stripHeight, not maximized. The symbol list is
// sent only when the watchlist has entries.
void AcceptDisclosures(MainWindowView::Implementation& view) {
    auto& settings = view.settings;
    settings.consentFlag1 = true;
    settings.consentFlag2 = true;
    settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
    view.riskConsentBox = false;
    view.audioConsentBox = false;
    if (view.deferredView) {
        settings.viewMode = view.deferredView->mode;
        WindowBounds bounds = view.deferredView->bounds;
        if (view.deferredView->mode == ViewMode::Strip) {
            bounds.width = std::max(bounds.width, view.stripWidth);
            bounds.height = view.stripHeight;
            bounds.maximized = false;
        }
        settings.currentBounds = bounds;
        view.pending.geometry = bounds;
        view.pending.applyGeometry = true;
        view.deferredView.reset();
    }
    view.pending.settingsChanged = true;
    if (!settings.watchlist.empty()) {
        view.pending.symbols = WatchlistSymbols(settings);
    }
}

// The size is the work area minus 16·s, at least 1 and at most 760 × 690 scaled. A work area of
// 800 × 600 at s = 1 gives 760 × 584.
void DrawRequiredDisclosures(MainWindowView::Implementation& view) {
    if (view.Accepted()) {
        return;
    }
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 size(std::min(std::max(1.0f, viewport->WorkSize.x - 16.0f * s), 760.0f * s),
                      std::min(std::max(1.0f, viewport->WorkSize.y - 16.0f * s), 690.0f * s));
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 10.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, s);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, s);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, palette[PalettePanel]);
    ImGui::PushStyleColor(ImGuiCol_Border, palette[PaletteHoverOutline]);
    // ImGui's own modal dim is made transparent because AddBackdrop draws the dimming.
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0, 0, 0, 0));
    const bool open =
        ImGui::BeginPopupModal(DisclosuresPopupId, nullptr,
                               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    // The pushes are needed only while the popup window is created; these pop counts must match
    // the three colours and five variables pushed above.
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(5);
    if (!open) {
        return;
    }
    AddBackdrop(view);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 origin = ImGui::GetWindowPos();
    const float frameHeight = ImGui::GetFrameHeight();
    DrawIcon(view.atlases, Icon::Shield, ImVec2(origin.x + 38.0f * s, origin.y + 38.0f * s), s, view.settings.theme);
    const float titleSize = 20.0f * s;
    DrawTextWithFont(view.semiboldFont.Pick(titleSize), titleSize,
                     ImVec2(origin.x + frameHeight + 24.0f * s + style.ItemInnerSpacing.x, origin.y + 24.0f * s),
                     PaletteColor(palette, PalettePrimaryText), DisclosuresPopupId);
    ImGui::SetCursorPosY(24.0f * s + titleSize);

    const float m = 24.0f * s;
    // The width of a visible scrollbar is taken off, so the text and the button do not run under
    // it.
    const float scrollbar = ImGui::GetCurrentWindow()->ScrollbarY ? style.ScrollbarSize : 0.0f;
    // There is a 24·s right margin and an m left margin; a 760-wide window at s = 1 with no
    // scrollbar gives w = 736 and inner = 712.
    const float w = ImGui::GetWindowWidth() - 24.0f * s - scrollbar;
    const float inner = std::max(1.0f, w - m);
    const float consentWidth = std::max(1.0f, inner - frameHeight - style.ItemInnerSpacing.x);
    const float y0 = std::max(ImGui::GetCursorPosY() + 16.0f * s, 68.0f * s);
    const float riskRow = std::max(WrappedHeight(RiskConsentText, consentWidth), frameHeight);
    const float audioRow = std::max(WrappedHeight(AudioConsentText, consentWidth), frameHeight);
    // The text child gets what remains after both consent rows, three item spacings, the button,
    // the 24·s bottom margin and a 16·s gap, and never less than 48·s. With a height of 690, y0
    // 68, rows of 20, spacing 4 and frameHeight 20: 690 − 68 − 40 − 12 − 20 − 24 − 16 = 510.
    const float childHeight = std::max(48.0f * s, ImGui::GetWindowHeight() - y0 - riskRow - audioRow -
                                                      3.0f * style.ItemSpacing.y - frameHeight - 24.0f * s - 16.0f * s);
    ImGui::SetCursorPos(ImVec2(m, y0));
    imgui_compat::BeginChild("##disclaimer text", ImVec2(inner, childHeight), imgui_compat::ChildFlags_None,
                             ImGuiWindowFlags_None);
    const float headingSize = 16.0f * s;
    ImGui::PushFont(view.semiboldFont.At(16.0f));
    DrawWrappedText("Audio Latency Disclaimer", PaletteColor(palette, PalettePrimaryText));
    ImGui::PopFont();
    (void)headingSize;
    DrawWrappedText(AudioLatencyText, ImGui::GetColorU32(ImGuiCol_Text));
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::PushFont(view.semiboldFont.At(16.0f));
    DrawWrappedText("Financial Risk Disclaimer", PaletteColor(palette, PalettePrimaryText));
    ImGui::PopFont();
    DrawWrappedText(FinancialRiskText, ImGui::GetColorU32(ImGuiCol_Text));
    ImGui::EndChild();

    ImGui::SetCursorPos(ImVec2(m, y0 + childHeight + 16.0f * s));
    DrawConsentRow("##audio consent", AudioConsentText, view.audioConsentBox, inner, palette);
    ImGui::SetCursorPosX(m);
    DrawConsentRow("##risk consent", RiskConsentText, view.riskConsentBox, inner, palette);

    const float buttonWidth = std::min(inner, 180.0f * s);
    // The button sits 24·s above the bottom edge, but it is pushed lower when the consent rows end
    // below that point.
    const float buttonY =
        std::max(ImGui::GetCursorPosY() + style.ItemSpacing.y, ImGui::GetWindowHeight() - 24.0f * s - frameHeight);
    ImGui::SetCursorPos(ImVec2(w - buttonWidth, buttonY));
    const bool ready = view.audioConsentBox && view.riskConsentBox;
    ImGui::BeginDisabled(!ready);
    const bool accept = DrawAccentButton("Accept and continue", ImVec2(buttonWidth, frameHeight), palette);
    ImGui::EndDisabled();
    if (accept && ready) {
        AcceptDisclosures(view);
        ImGui::CloseCurrentPopup();
    }
    // When the button was pushed past its normal place, a dummy adds the bottom margin below it,
    // less the spacing already added after the button, so scrolling reveals the margin.
    if (ImGui::GetWindowHeight() < buttonY + frameHeight + 24.0f * s) {
        ImGui::Dummy(ImVec2(1.0f, std::max(0.0f, 24.0f * s - style.ItemSpacing.y)));
    }
    ImGui::EndPopup();
}

// An open request is consumed once. The size is capped at 480 × 270 scaled. If the full size fits,
// scrolling is off. If only the width is short, a horizontal scrollbar is allowed. If only the
// height is short, the default vertical scrolling applies.
void DrawAboutModal(MainWindowView::Implementation& view) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    if (view.openAboutRequested) {
        ImGui::OpenPopup(AboutPopupId);
        view.openAboutRequested = false;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float fullWidth = 480.0f * s;
    const float fullHeight = 270.0f * s;
    const ImVec2 size(std::min(std::max(1.0f, viewport->WorkSize.x - 16.0f * s), fullWidth),
                      std::min(std::max(1.0f, viewport->WorkSize.y - 16.0f * s), fullHeight));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (size.x >= fullWidth && size.y >= fullHeight) {
        flags |= ImGuiWindowFlags_NoScrollbar;
    } else if (size.x < fullWidth) {
        flags |= ImGuiWindowFlags_HorizontalScrollbar;
    }
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 8.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, s);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, palette[PaletteWorkspace]);
    ImGui::PushStyleColor(ImGuiCol_Border, palette[PaletteDivider]);
    const bool open = ImGui::BeginPopupModal(AboutPopupId, nullptr, flags);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(5);
    if (!open) {
        return;
    }
    // The origin is shifted by the scroll offsets, so the draw-list text moves with the scrolled
    // content.
    const ImVec2 origin(ImGui::GetWindowPos().x - ImGui::GetScrollX(), ImGui::GetWindowPos().y - ImGui::GetScrollY());
    // The centre is fixed at half the full 480 width, so the content stays laid out for the full
    // size and scrolls when the window is narrower.
    const float centreX = origin.x + 240.0f * s;
    const auto centred = [&](ImFont* font, float pixelSize, float y, PaletteSlot colour, std::string_view text) {
        const float width = font->CalcTextSizeA(pixelSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
        DrawTextWithFont(font, pixelSize, ImVec2(centreX - width * 0.5f, origin.y + y), PaletteColor(palette, colour),
                         text);
    };
    DrawIcon(view.atlases, Icon::Info, ImVec2(centreX, origin.y + 34.0f * s), s, view.settings.theme);
    centred(view.semiboldFont.Pick(20.0f * s), 20.0f * s, 58.0f * s, PalettePrimaryText, "Vantora Ticker");
    // ImFormatString writes at most 32 bytes, terminator included, so a longer version string
    // would be cut.
    char version[32];
    ImFormatString(version, sizeof(version), "%s%s", "Version ", ProductVersion);
    ImFont* regular = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    centred(regular, fontSize, 86.0f * s, PaletteSecondaryText, version);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(origin.x + 24.0f * s, origin.y + 116.0f * s),
                                        ImVec2(origin.x + 456.0f * s, origin.y + 116.0f * s),
                                        PaletteColor(palette, PaletteDivider), s);
    centred(regular, fontSize, 140.0f * s, PalettePrimaryText, "Native Linux market data and speech utility.");
    centred(regular, fontSize, 170.0f * s, PaletteSecondaryText,
            "Read only. The application does not place or manage orders.");
    const float frameHeight = ImGui::GetFrameHeight();
    // The button is centred on the same axis: 180 + 120 / 2 = 240.
    ImGui::SetCursorPos(ImVec2(180.0f * s, ImGui::GetWindowHeight() - 24.0f * s - frameHeight));
    if (DrawAccentButton("Done", ImVec2(120.0f * s, frameHeight), palette)) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
