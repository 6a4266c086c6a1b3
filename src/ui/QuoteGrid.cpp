/*
 * Draws the market quote card: a rounded panel with an icon, a title and the active symbol,
 * holding a Dear ImGui table with a symbol column followed by one stretch column per configured
 * quote column, plus a horizontal splitter that resizes the panel. DrawQuoteGrid paints the card
 * around a hole, opens the card and frame child windows, then calls DrawQuoteMetricsTable, which
 * fills one QuoteRowContext shared by every DrawQuoteRow call in that frame. Rows only record a
 * clicked symbol in the context; the selection is applied after EndTable, and the rounded frame is
 * painted over the finished table. In Strip view mode the table is compact: no scrolling, only the
 * active entry's row, and single-line right-aligned cells. Settings edits are reported through
 * view.pending.settingsChanged rather than saved here.
 */
#include <algorithm>
#include <cmath>

#include "app/ValueFormatting.h"
#include "ui/CardFill.h"
#include "ui/CommandBarWatchlist.h"
#include "ui/MainWindowViewState.h"
#include "ui/QuoteGridLayout.h"
#include "ui/ViewWidgetsProbe.h"

using vantora::broker::Quote;
using vantora::broker::QuoteField;

namespace {

constexpr std::string_view EmDash = "\xE2\x80\x94";

// Per-frame state handed to every DrawQuoteRow call; clickedSymbol is the only member the rows
// write back.
struct QuoteRowContext {
    // Default quote read by the placeholder row, so cell drawing never needs a null check on the
    // entry.
    Quote emptyQuote;
    float rowHeight = 0.0f;
    const ImVec4* palette = nullptr;
    MainWindowView::Implementation* view = nullptr;
    bool compact = false;
    // Set by a row whose symbol cell was clicked; the last write in a frame wins and it is acted
    // on only after the table ends.
    std::string clickedSymbol;
    QuoteColumnList columns;
};

// A price that is absent or not finite shows as empty and is never formatted.
std::optional<double> FiniteValue(const Quote& quote, QuoteField field) {
    const auto& value = GetQuoteFieldValue(quote, field);
    if (!value.present || !std::isfinite(value.AsDouble())) {
        return std::nullopt;
    }
    return value.AsDouble();
}

// Integer fields and field numbers of 16 or above go through FormatQuoteField; every other field
// is treated as a price, so an absent or non-finite value comes back empty via FiniteValue. The
// number is cast to QuoteField without a range check.
DisplayText CellText(const Quote& quote, std::int32_t field, DecimalPrecision decimals) {
    const auto id = static_cast<QuoteField>(field);
    if (vantora::broker::IsIntegerField(id) || field >= 16) {
        return FormatQuoteField(quote, id, decimals);
    }
    return FormatPrice(FiniteValue(quote, id), decimals);
}

// A positive sign gives PalettePositive, a negative one PaletteNegative, and zero falls back to
// the caller's slot, which lets the price line use primary text and the change line secondary text
// for the same unchanged quote.
PaletteSlot SignColour(int sign, PaletteSlot levelColour) {
    return sign > 0 ? PalettePositive : sign < 0 ? PaletteNegative : levelColour;
}

// The face is picked at the base size only to measure; FitFontSize shrinks the size so the text
// fits the rect height and its width less 2 pixels.
void DrawFitted(const ImRect& rect, ImU32 colour, std::string_view text, ViewFont font, float baseSize) {
    ImFont* face = font.Pick(baseSize);
    const float size = FitFontSize(face, baseSize, rect.GetWidth() - 2.0f, rect.GetHeight(), text);
    DrawTextCentered(rect, colour, text, font, size);
}

float TextWidth(ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

void DrawRightAligned(const ImRect& cell, float rightPadding, ImFont* font, float size, ImU32 colour,
                      std::string_view text) {
    // The text ends rightPadding short of the cell's right edge; y centres it but is clamped to
    // the top edge when the font is taller than the cell, and the clip keeps any overflow inside
    // the cell.
    const float x = cell.Max.x - rightPadding - TextWidth(font, size, text);
    const float y = cell.Min.y + std::max(0.0f, (cell.GetHeight() - size) * 0.5f);
    const ImVec4 clip(cell.Min.x, cell.Min.y, cell.Max.x, cell.Max.y);
    DrawTextWithFont(font, size, ImVec2(x, y), colour, text, &clip);
}

void DrawEmptyCell(const ImRect& cell, float rightPadding, ImFont* font, float size) {
    DrawRightAligned(cell, rightPadding, font, size, ImGui::GetColorU32(ImGuiCol_TextDisabled), EmDash);
}

// Draws "first / second" as three runs right-aligned as one unit; an empty half shows EmDash in
// muted colour, and when both halves are empty the cell falls back to the single EmDash of
// DrawEmptyCell.
void DrawPairedCellText(const ImRect& cell, float rightPadding, ImFont* font, float size, const ImVec4* palette,
                        const QuoteColumn& column, std::string_view first, std::string_view second) {
    if (first.empty() && second.empty()) {
        DrawEmptyCell(cell, rightPadding, font, size);
        return;
    }
    const std::string_view parts[3] = {first.empty() ? EmDash : first, " / ", second.empty() ? EmDash : second};
    const PaletteSlot colours[3] = {first.empty() ? PaletteMutedText : FieldKindColor(column.field), PaletteMutedText,
                                    second.empty() ? PaletteMutedText : FieldKindColor(column.pairedField)};
    // The total width must be known before drawing so the first run can start far enough left; x
    // then advances by each run's width.
    float total = 0.0f;
    for (const auto part : parts) {
        total += TextWidth(font, size, part);
    }
    float x = cell.Max.x - rightPadding - total;
    const float y = cell.Min.y + std::max(0.0f, (cell.GetHeight() - size) * 0.5f);
    const ImVec4 clip(cell.Min.x, cell.Min.y, cell.Max.x, cell.Max.y);
    for (int i = 0; i < 3; ++i) {
        DrawTextWithFont(font, size, ImVec2(x, y), PaletteColor(palette, colours[i]), parts[i], &clip);
        x += TextWidth(font, size, parts[i]);
    }
}

// With no price the cell shows a muted EmDash; with no change text, or a cell shorter than 36*s,
// the price alone is fitted and tinted by the change sign; otherwise a 20*s price band sits above
// a 16*s change band, the pair centred vertically.
void DrawLastCell(const QuoteRowContext& context, const ImRect& cell, const Quote& quote) {
    const float s = context.view->Scale();
    const ImVec4* palette = context.palette;
    const ViewFont font = context.view->regularFont;
    const DisplayText price = FormatPrice(FiniteValue(quote, QuoteField::Last), context.view->settings.decimals);
    const NetChangeDisplay change = NetChangeText(quote);
    if (price.Empty()) {
        DrawFitted(cell, PaletteColor(palette, PaletteMutedText), EmDash, font, 16.0f * s);
        return;
    }
    const bool twoLines = !change.text.Empty() && cell.GetHeight() >= 36.0f * s;
    if (!twoLines) {
        DrawFitted(cell, PaletteColor(palette, SignColour(change.sign, PalettePrimaryText)), price.View(), font,
                   16.0f * s);
        return;
    }
    // Example at s=1 with a 50-pixel cell: top is Min.y+7, the price band spans +7 to +27 and the
    // change band +27 to +43.
    const float top = cell.Min.y + (cell.GetHeight() - 36.0f * s) * 0.5f;
    const ImRect priceBand(ImVec2(cell.Min.x, top), ImVec2(cell.Max.x, top + 20.0f * s));
    const ImRect changeBand(ImVec2(cell.Min.x, top + 20.0f * s), ImVec2(cell.Max.x, top + 36.0f * s));
    DrawFitted(priceBand, PaletteColor(palette, SignColour(change.sign, PalettePrimaryText)), price.View(), font,
               16.0f * s);
    DrawFitted(changeBand, PaletteColor(palette, SignColour(change.sign, PaletteSecondaryText)), change.text.View(),
               font, 12.0f * s);
}

// Shows the fifty-two-week high above and low below with a range bar at the centre line; cells
// under 76*s tall get the compact paired layout at 12*s instead.
void DrawRangeCell(const QuoteRowContext& context, const ImRect& cell, const Quote& quote) {
    const float s = context.view->Scale();
    const ImVec4* palette = context.palette;
    const ViewFont font = context.view->regularFont;
    const DecimalPrecision decimals = context.view->settings.decimals;
    const DisplayText high = FormatPrice(FiniteValue(quote, QuoteField::FiftyTwoWeekHigh), decimals);
    const DisplayText low = FormatPrice(FiniteValue(quote, QuoteField::FiftyTwoWeekLow), decimals);
    if (high.Empty() && low.Empty()) {
        DrawFitted(cell, PaletteColor(palette, PaletteMutedText), EmDash, font, 16.0f * s);
        return;
    }
    if (cell.GetHeight() < 76.0f * s) {
        DrawPairedValuesFitted(cell, high.View(), low.View(), palette, font, 12.0f * s);
        return;
    }
    // Example at s=1 with a 100-pixel cell: centre is Min.y+50, so the high band spans +12 to +32
    // and the low band +68 to +88, leaving 36 pixels around the bar.
    const float centre = (cell.Min.y + cell.Max.y) * 0.5f;
    const ImRect highBand(ImVec2(cell.Min.x, centre - 38.0f * s), ImVec2(cell.Max.x, centre - 18.0f * s));
    const ImRect lowBand(ImVec2(cell.Min.x, centre + 18.0f * s), ImVec2(cell.Max.x, centre + 38.0f * s));
    const std::string_view highText = high.Empty() ? EmDash : high.View();
    const std::string_view lowText = low.Empty() ? EmDash : low.View();
    // Both lines share the smaller of their fitted sizes so high and low render at the same size;
    // empty values are not measured because they draw EmDash.
    float size = 16.0f * s;
    ImFont* face = font.Pick(size);
    for (const auto& text : {high, low}) {
        if (!text.Empty()) {
            size = std::min(size, FitFontSize(face, 16.0f * s, cell.GetWidth() - 2.0f, 20.0f * s, text.View()));
        }
    }
    DrawTextCentered(highBand, PaletteColor(palette, high.Empty() ? PaletteMutedText : PalettePositive), highText, font,
                     size);
    DrawTextCentered(lowBand, PaletteColor(palette, low.Empty() ? PaletteMutedText : PaletteNegative), lowText, font,
                     size);
    // With a marker, the segment left of it is drawn in the positive colour, the right in the
    // negative colour, and an upward triangle marks the position; without a marker a single
    // neutral line spans the bar.
    if (const auto bar = ComputeRangeBar(quote, cell.Min.x, cell.Max.x, s)) {
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        // Kept at one pixel or more so the bar stays visible at small scales.
        const float thickness = std::max(1.0f, 2.0f * s);
        if (bar->marker) {
            const float x = *bar->marker;
            drawList->AddLine(ImVec2(bar->x0, centre), ImVec2(x, centre), PaletteColor(palette, PalettePositive),
                              thickness);
            drawList->AddLine(ImVec2(x, centre), ImVec2(bar->x1, centre), PaletteColor(palette, PaletteNegative),
                              thickness);
            drawList->AddTriangleFilled(ImVec2(x - 5.0f * s, centre + 3.5f * s),
                                        ImVec2(x + 5.0f * s, centre + 3.5f * s), ImVec2(x, centre - 3.5f * s),
                                        PaletteColor(palette, PalettePrimaryText));
        } else {
            drawList->AddLine(ImVec2(bar->x0, centre), ImVec2(bar->x1, centre),
                              PaletteColor(palette, PaletteHoverOutline), thickness);
        }
    }
}

// A null entry draws a placeholder row: EmDash symbol in muted text, the empty quote, no change
// highlights and no clickable symbol cell.
void DrawQuoteRow(QuoteRowContext& context, const WatchlistEntry* entry) {
    MainWindowView::Implementation& view = *context.view;
    const float s = view.Scale();
    const ImVec4* palette = context.palette;
    const Quote& quote = entry != nullptr ? entry->quote : context.emptyQuote;
    const std::string_view symbol = entry != nullptr ? std::string_view(entry->symbol) : EmDash;
    const std::uint32_t mask = entry != nullptr ? entry->changedFieldMask : 0;

    // The symbol scopes the IDs of widgets in this row, such as the symbol cell button, so they
    // differ between rows.
    ImGui::PushID(symbol.data(), symbol.data() + symbol.size());
    // The row's fill matches the cleared frame, but it also covers the table's rounded frame painted
    // beneath the scrolling rows; the symbol cell is filled only when it differs from the row.
    ImGui::TableNextRow(ImGuiTableRowFlags_None, context.rowHeight);
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, PaletteColor(palette, PaletteWorkspace));

    ImGui::TableSetColumnIndex(0);
    // Only a real entry whose symbol equals settings.activeSymbol gets the highlighted symbol
    // cell.
    const bool active = entry != nullptr && entry->symbol == view.settings.activeSymbol;
    if (active) {
        ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, PaletteColor(palette, PaletteHighlight));
    }
    const ImRect cell = CellContentRect(context.rowHeight);
    // Compact rows use a smaller left padding and font; the symbol is fitted to the cell width
    // minus that padding, then the face is re-picked at the fitted size.
    const float padding = (context.compact ? 8.0f : 18.0f) * s;
    const float baseSize = (context.compact ? 14.0f : 16.0f) * s;
    ImFont* semibold = view.semiboldFont.Pick(baseSize);
    const float size = FitFontSize(semibold, baseSize, cell.GetWidth() - padding, cell.GetHeight(), symbol);
    ImFont* face = view.semiboldFont.Pick(size);
    const ImVec4 clip(cell.Min.x, cell.Min.y, cell.Max.x, cell.Max.y);
    DrawTextWithFont(face, size, ImVec2(cell.Min.x + padding, cell.Min.y + (cell.GetHeight() - size) * 0.5f),
                     PaletteColor(palette, entry != nullptr ? PalettePrimaryText : PaletteMutedText), symbol, &clip);
    // The click target exists only in full mode for real entries, and a click just records the
    // symbol so the selection changes after the whole table has drawn.
    if (!context.compact && entry != nullptr) {
        if (ImGui::InvisibleButton("##symbol cell",
                                   ImVec2(std::max(1.0f, cell.GetWidth()), std::max(1.0f, cell.GetHeight())))) {
            context.clickedSymbol = entry->symbol;
        }
        ProbeLastItem(entry->symbol);
    }

    const QuoteColumnList& columns = context.columns;
    for (std::size_t k = 0; k < columns.count; ++k) {
        const QuoteColumn& column = columns.columns[k];
        // Table column 0 is the symbol, so quote column k sits at index k+1.
        ImGui::TableSetColumnIndex(static_cast<int>(k) + 1);
        const bool lastColumn = column.field == static_cast<std::int32_t>(QuoteField::Last);
        // Only the Last column and the final column get 8*s right padding; other cells run to
        // their right edge.
        const float rightPadding = (lastColumn || k + 1 == columns.count) ? 8.0f * s : 0.0f;
        // The entry's changedFieldMask decides the highlight; the placeholder row passes 0.
        if (IsCellHighlighted(mask, column)) {
            ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, PaletteColor(palette, PaletteHighlight));
            ProbeHighlight(symbol, column.field);
        }
        const ImRect valueCell = CellContentRect(context.rowHeight);
        const DecimalPrecision decimals = view.settings.decimals;
        if (context.compact) {
            const float fontSize = 13.0f * s;
            ImFont* regular = view.regularFont.Pick(fontSize);
            const DisplayText text = CellText(quote, column.field, decimals);
            if (column.pairedField != NoPairedField) {
                const DisplayText second = CellText(quote, column.pairedField, decimals);
                DrawPairedCellText(valueCell, rightPadding, regular, fontSize, palette, column, text.View(),
                                   second.View());
            } else if (text.Empty()) {
                DrawEmptyCell(valueCell, rightPadding, regular, fontSize);
            } else {
                const PaletteSlot colour = lastColumn ? SignColour(NetChangeText(quote).sign, PalettePrimaryText)
                                                      : FieldKindColor(column.field);
                DrawRightAligned(valueCell, rightPadding, regular, fontSize, PaletteColor(palette, colour),
                                 text.View());
            }
        } else if (lastColumn) {
            DrawLastCell(context, valueCell, quote);
        } else if (column.pairedField != NoPairedField) {
            DrawRangeCell(context, valueCell, quote);
        } else {
            const DisplayText text = CellText(quote, column.field, decimals);
            DrawFitted(valueCell, PaletteColor(palette, text.Empty() ? PaletteMutedText : FieldKindColor(column.field)),
                       text.Empty() ? EmDash : text.View(), view.regularFont, 16.0f * s);
        }
    }
    ImGui::PopID();
}

// Fills the four corner wedges between the rect's square corners and quarter arcs with the
// surrounding colour (workspace when compact, band otherwise), hiding the table's square corners,
// then strokes a rounded border inset by half its thickness so it stays inside rect.
void PaintRoundedFrame(const ImRect& rect, float scale, const ImVec4* palette, bool compact) {
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // The radius is capped at half the width and height so opposite arcs never overlap; a zero
    // radius skips the corner fills.
    const float radius = std::min({7.0f * scale, rect.GetWidth() * 0.5f, rect.GetHeight() * 0.5f});
    const ImU32 fill = PaletteColor(palette, compact ? PaletteWorkspace : PaletteBand);
    if (radius > 0.0f) {
        const ImVec2 corners[4] = {rect.Min, ImVec2(rect.Max.x, rect.Min.y), rect.Max, ImVec2(rect.Min.x, rect.Max.y)};
        const ImVec2 centres[4] = {
            ImVec2(rect.Min.x + radius, rect.Min.y + radius), ImVec2(rect.Max.x - radius, rect.Min.y + radius),
            ImVec2(rect.Max.x - radius, rect.Max.y - radius), ImVec2(rect.Min.x + radius, rect.Max.y - radius)};
        constexpr float Pi = 3.14159265358979f;
        for (int i = 0; i < 4; ++i) {
            // Angles grow clockwise on screen because y points down: corner 0 (top-left) spans pi
            // to 1.5 pi, corner 1 (top-right) 1.5 pi to 2 pi, and so on. Each wedge is its own
            // path from the corner point along the arc, filled at once.
            const float start = Pi + static_cast<float>(i) * Pi * 0.5f;
            drawList->PathLineTo(corners[i]);
            drawList->PathArcTo(centres[i], radius, start, start + Pi * 0.5f, 8);
            drawList->PathFillConvex(fill);
        }
    }
    // At least one pixel thick; the rounding is reduced by half the thickness so the stroke's
    // outer edge follows the same radius as the fills.
    const float thickness = std::max(1.0f, scale);
    const float half = thickness * 0.5f;
    drawList->AddRect(ImVec2(rect.Min.x + half, rect.Min.y + half), ImVec2(rect.Max.x - half, rect.Max.y - half),
                      PaletteColor(palette, PaletteDivider), std::max(0.0f, radius - half), 0, thickness);
}

}  // namespace

// Column count is the configured quote columns plus the symbol column; row height depends on view
// mode, available height and watchlist size.
void DrawQuoteMetricsTable(MainWindowView::Implementation& view, float availableHeight, float availableWidth) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    const bool compact = settings.viewMode == ViewMode::Strip;
    const float headerHeight = HeaderHeight(compact, s);

    QuoteRowContext context;
    context.rowHeight = RowHeight(compact, availableHeight, settings.watchlist.size(), s);
    context.palette = palette;
    context.view = &view;
    context.compact = compact;
    context.columns = BuildQuoteColumns(settings.columnOrder, compact);

    ImGuiTableFlags flags = ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_BordersInnerV |
                            ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_NoSavedSettings;
    // Only full mode scrolls; compact mode shows one row.
    if (!compact) {
        flags |= ImGuiTableFlags_ScrollY;
    }
    // Width is kept at least s so the table never gets zero width; origin is taken before
    // BeginTable so the frame painted afterwards matches the table's outer rect.
    const ImVec2 outer(std::max(s, availableWidth), availableHeight);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Two colours are pushed: ChildBg is popped straight after BeginTable because only the table's
    // child window needs it, while the border colour stays until after EndTable and is popped
    // whether or not the table was shown.
    ImGui::PushStyleColor(ImGuiCol_TableBorderStrong, palette[PaletteDivider]);
    // The scrolling table's own child window would only repaint what its rows cover.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    const bool tableShown =
        ImGui::BeginTable("Quote metrics", static_cast<int>(context.columns.count) + 1, flags, outer);
    ImGui::PopStyleColor();
    if (tableShown) {
        if (!compact) {
            // Freezes the header row so it stays visible while rows scroll.
            ImGui::TableSetupScrollFreeze(0, 1);
        }
        ImGui::TableSetupColumn("Symbol", ImGuiTableColumnFlags_WidthStretch, SymbolColumnWeight);
        for (std::size_t k = 0; k < context.columns.count; ++k) {
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch, context.columns.columns[k].weight);
        }
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, headerHeight);
        ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, PaletteColor(palette, PaletteBand));
        const float lineStep = (compact ? 15.0f : 14.0f) * s;
        // The loop runs to count inclusive: header 0 is the symbol, and header k labels quote
        // column k-1.
        for (std::size_t k = 0; k <= context.columns.count; ++k) {
            ImGui::TableSetColumnIndex(static_cast<int>(k));
            const ImRect cell = CellContentRect(headerHeight);
            if (k == 0) {
                ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, PaletteColor(palette, PaletteHighlight));
                ImGui::InvisibleButton("##symbol header",
                                       ImVec2(std::max(1.0f, cell.GetWidth()), std::max(1.0f, cell.GetHeight())));
                DrawHeaderLabel(cell, PaletteColor(palette, PalettePrimaryText), "Symbol", view.regularFont, 12.0f * s,
                                lineStep);
            } else {
                DrawHeaderLabel(cell, PaletteColor(palette, PaletteSecondaryText),
                                context.columns.columns[k - 1].header, view.regularFont, 12.0f * s, lineStep);
            }
        }
        // Compact mode draws only the active entry; full mode with an empty watchlist draws one
        // placeholder row so the table is not blank.
        if (compact) {
            DrawQuoteRow(context, FindActiveEntry(settings));
        } else if (settings.watchlist.empty()) {
            DrawQuoteRow(context, nullptr);
        } else {
            for (const auto& entry : settings.watchlist) {
                DrawQuoteRow(context, &entry);
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleColor();
    // SelectTicker runs only when a row was clicked, and settings are flagged only if it reports a
    // change.
    if (!context.clickedSymbol.empty() && SelectTicker(settings, context.clickedSymbol)) {
        view.pending.settingsChanged = true;
    }
    // Painted after the table so the corner fills and border lie over the table's edges.
    PaintRoundedFrame(ImRect(origin, ImVec2(origin.x + outer.x, origin.y + outer.y)), s, palette, compact);
}

// The card takes the available width minus 16*s and the given height; the table frame sits 16*s in
// from each side, 52*s below the top and 16*s above the bottom.
void DrawQuoteGrid(MainWindowView::Implementation& view, float height) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    const auto& settings = view.settings;
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - 16.0f * s);
    // Where Dear ImGui will place the card and the table frame inside it (it floors both).
    const ImVec2 cardMin(std::floor(ImGui::GetCursorScreenPos().x), std::floor(ImGui::GetCursorScreenPos().y));
    const ImVec2 cardSize(std::floor(width), std::floor(height));
    const ImVec2 frameMin(std::floor(cardMin.x + 16.0f * s), std::floor(cardMin.y + 52.0f * s));
    const ImVec2 frameSize(std::floor(std::max(1.0f, cardSize.x - 32.0f * s)),
                           std::floor(std::max(1.0f, cardSize.y - 68.0f * s)));
    // Painted before the card child opens, because that child has a transparent background and
    // only draws its border.
    PaintCardAroundHole(ImGui::GetWindowDrawList(),
                        ImRect(cardMin, ImVec2(cardMin.x + cardSize.x, cardMin.y + cardSize.y)),
                        ImRect(frameMin, ImVec2(frameMin.x + frameSize.x, frameMin.y + frameSize.y)), 14.0f * s,
                        PaletteColor(palette, PaletteBand));
    // The padding, rounding and colours only need to apply to BeginChild, so all four are popped
    // right after it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 14.0f * s);
    // A transparent background still gets its border; the card was painted around the frame above.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_Border, palette[PaletteHoverOutline]);
    imgui_compat::BeginChild("Quote grid", ImVec2(width, height), imgui_compat::ChildFlags_Borders,
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    const ImVec2 origin = ImGui::GetWindowPos();
    // The icon, the title and the subtitle are vertically centred in a 28*s strip that starts 8*s
    // below the card's top.
    DrawIcon(view.atlases, Icon::MarketChart, ImVec2(origin.x + 28.0f * s, origin.y + 22.0f * s), s, settings.theme);
    const float titleSize = 18.0f * s;
    DrawTextWithFont(view.semiboldFont.Pick(titleSize), titleSize,
                     ImVec2(origin.x + 49.0f * s, origin.y + 8.0f * s + (28.0f * s - titleSize) * 0.5f),
                     PaletteColor(palette, PalettePrimaryText), "Market quote");
    const float fontSize = ImGui::GetFontSize();
    const ImVec2 subtitle(origin.x + 174.0f * s, origin.y + 8.0f * s + (28.0f * s - fontSize) * 0.5f);
    if (settings.activeSymbol.empty()) {
        DrawText(subtitle, PaletteColor(palette, PaletteMutedText), "Enter a symbol and connect a broker");
    } else {
        DrawText(subtitle, PaletteColor(palette, PaletteSecondaryText), settings.activeSymbol);
    }
    // Uses the card's actual window size rather than the floored estimate; SetCursorPos is
    // relative to the card window.
    const ImVec2 cardSizeDrawn = ImGui::GetWindowSize();
    ImGui::SetCursorPos(ImVec2(16.0f * s, 52.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The frame shows the workspace colour the frame was cleared to; the card leaves a hole for it.
    imgui_compat::BeginChild(
        "Quote table frame",
        ImVec2(std::max(1.0f, cardSizeDrawn.x - 32.0f * s), std::max(1.0f, cardSizeDrawn.y - 68.0f * s)),
        imgui_compat::ChildFlags_None, ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    DrawQuoteMetricsTable(view, available.y, available.x);
    ImGui::EndChild();
    // Closes the table frame first, then the card.
    ImGui::EndChild();
}

// Drag state lives in the view between frames: activation snapshots the stored panel height, the
// passed height and the mouse Y, each active frame writes the new height straight into settings,
// and release flags settings only if the height ended up different from the snapshot.
void DrawQuoteGridSplitter(MainWindowView::Implementation& view, float width, std::int32_t height,
                           std::int32_t maximum) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    ImGui::InvisibleButton("##market quote resize", ImVec2(std::max(1.0f, width), 12.0f * s));
    ProbeLastItem("##market quote resize");
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    if (hovered || active) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    }
    const float mouseY = ImGui::GetIO().MousePos.y;
    if (ImGui::IsItemActivated()) {
        view.splitterHeightAtActivation = settings.quotePanelHeight;
        view.splitterStartHeight = height;
        view.splitterStartMouseY = mouseY;
        view.splitterChanged = false;
    }
    if (active) {
        const std::int32_t next = SplitterHeight(view.splitterStartHeight, view.splitterHeightAtActivation,
                                                 view.splitterStartMouseY, mouseY, s, maximum);
        settings.quotePanelHeight = next;
        // Compared with the snapshot rather than the previous frame, so dragging away and back to
        // the starting height leaves settings unflagged.
        view.splitterChanged = next != view.splitterHeightAtActivation;
    }
    if (ImGui::IsItemDeactivated() && view.splitterChanged) {
        view.pending.settingsChanged = true;
    }
    const ImRect rect = imgui_compat::LastItemRect();
    const ImVec2 centre = rect.GetCenter();
    const ImU32 colour = active    ? PaletteColor(palette, PaletteAccentHovered)
                         : hovered ? PaletteColor(palette, PaletteHoverOutline)
                                   : PaletteColor(palette, PaletteDivider, 0.7f);
    // The visible grip is a rounded bar 40*s wide and 2*s tall centred in the 12*s-tall hit area.
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(centre.x - 20.0f * s, centre.y - 1.0f * s),
                                              ImVec2(centre.x + 20.0f * s, centre.y + 1.0f * s), colour, s);
}
