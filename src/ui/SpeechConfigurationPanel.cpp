/*
 * Draws the "Spoken values" card. The card holds a title, an optional notice about a replaced
 * voice, three combos for read mode, voice and decimals, and a table with one row per spoken
 * field, each row carrying three check boxes and a pair of move buttons. Table edits go to a copy
 * of settings.spokenFields, which is applied after EndTable to the global table and to every
 * watchlist entry. Any change raises view.pending.settingsChanged. The card's background goes into
 * the parent window's draw list before the bordered child begins. It leaves a hole where the table
 * rows paint.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "ui/CardFill.h"
#include "ui/MainWindowViewState.h"
#include "ui/ViewWidgetsProbe.h"

namespace {

// A combo's index is cast straight to ReadMode, so the order of these items must match that enum's
// values.
constexpr const char* ReadModeItems[] = {"Full words", "Abbreviated", "Raw data"};
// The index is cast to DecimalPrecision, so the item order must follow that enum.
constexpr const char* DecimalItems[] = {"Full precision", "2 Decimals", "1 Decimal"};
// Must equal the number of TableSetupColumn calls and header cells (five).
constexpr int FieldColumnCount = 5;

// Lays out three 168*s combos at 180*s steps, right-aligned in the card. A read mode or decimals
// pick is written to settings and copied over every watchlist entry's own value.
void DrawCombos(MainWindowView::Implementation& view, float cardWidth) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    const float comboWidth = 168.0f * s;
    // At s = 1 and a 1000 px card: 1000 - 16 - 504 - 24 = 456. The combos start at 456, 636 and
    // 816, and the last ends at 984, 16 px inside the right edge; the 24 covers the two 12 px
    // gaps.
    const float x0 = cardWidth - 16.0f * s - 3.0f * comboWidth - 24.0f * s;
    const float labelY = 5.0f * s;
    const float comboY = 28.0f * s;
    const float fontSize = ImGui::GetFontSize();

    DrawLabel(x0, labelY, fontSize, palette[PaletteSecondaryText], "Read mode");
    ImGui::SetCursorPos(ImVec2(x0, comboY));
    ImGui::SetNextItemWidth(comboWidth);
    int readMode = static_cast<int>(settings.readMode);
    if (DrawCombo("##speech mode", readMode, ReadModeItems, 3, s)) {
        settings.readMode = static_cast<ReadMode>(readMode);
        // Every entry is overwritten, so a per-entry read mode does not survive a change here.
        for (auto& entry : settings.watchlist) {
            entry.configuration.readMode = settings.readMode;
        }
        view.pending.settingsChanged = true;
    }

    DrawLabel(x0 + 180.0f * s, labelY, fontSize, palette[PaletteSecondaryText], "Voice");
    ImGui::SetCursorPos(ImVec2(x0 + 180.0f * s, comboY));
    ImGui::SetNextItemWidth(comboWidth);
    int voice = view.selectedVoice;
    // The combo edits a local index. Only an index inside voices updates selectedVoice and
    // settings.voiceId.
    if (DrawCombo("##voice", voice, view.voiceNames.data(), static_cast<int>(view.voiceNames.size()), s) &&
        voice >= 0 && static_cast<std::size_t>(voice) < view.voices.size()) {
        view.selectedVoice = voice;
        settings.voiceId = view.voices[static_cast<std::size_t>(voice)].id;
        view.speechStatusText.clear();  // it was about the voice chosen before
        view.pending.settingsChanged = true;
    }

    DrawLabel(x0 + 360.0f * s, labelY, fontSize, palette[PaletteSecondaryText], "Decimals");
    ImGui::SetCursorPos(ImVec2(x0 + 360.0f * s, comboY));
    ImGui::SetNextItemWidth(comboWidth);
    int decimals = static_cast<int>(settings.decimals);
    if (DrawCombo("##decimal precision", decimals, DecimalItems, 3, s)) {
        settings.decimals = static_cast<DecimalPrecision>(decimals);
        // As with read mode, each watchlist entry's precision is replaced by the global one.
        for (auto& entry : settings.watchlist) {
            entry.configuration.decimals = settings.decimals;
        }
        view.pending.settingsChanged = true;
    }
}

// Why the chosen voice was replaced, under the title and left of the combos; the whole text on hover.
void DrawSpeechStatus(const MainWindowView::Implementation& view, ImVec2 origin, float cardWidth) {
    if (view.speechStatusText.empty()) {
        return;
    }
    const float s = view.Scale();
    // Same arithmetic as x0 in DrawCombos, so the status text stops 12*s left of the first combo.
    const float combosLeft = cardWidth - 16.0f * s - 3.0f * 168.0f * s - 24.0f * s;
    const ImVec2 position(origin.x + 48.0f * s, origin.y + 46.0f * s);
    const float right = origin.x + combosLeft - 12.0f * s;
    ImGui::PushFont(view.regularFont.At(12.0f));
    DrawEllipsizedText(view.speechStatusText, PaletteColor(view.Palette(), PaletteNegative), position, right);
    // The hover box is the text's full line up to right, so the tooltip shows whether or not the
    // text was cut.
    if (ImGui::IsMouseHoveringRect(position, ImVec2(right, position.y + ImGui::GetFontSize()))) {
        ImGui::SetTooltip("%s", view.speechStatusText.c_str());
    }
    ImGui::PopFont();
}

// A header cell's icon and text, centred as one group.
void DrawIconHeader(const MainWindowView::Implementation& view, Icon icon, const char* text, float rowHeight,
                    float raise) {
    const float s = view.Scale();
    const ImRect cell = CellContentRect(rowHeight);
    const float box = 20.0f * s;
    const float gap = 6.0f * s;
    const ImVec2 textSize = ImGui::CalcTextSize(text);
    // Centres the icon box, gap and text as one group and clamps to the cell's left edge when the
    // cell is narrower. For example, a 140 px cell with 40 px of text gives a 66 px group starting
    // 37 px in.
    const float left = cell.Min.x + std::max(0.0f, (cell.GetWidth() - (box + gap + textSize.x)) * 0.5f);
    const float centreY = cell.GetCenter().y;
    // The icon is placed by its centre, half a box in from left. raise lifts it above the row's
    // middle.
    DrawIcon(view.atlases, icon, ImVec2(left + box * 0.5f, centreY - raise), s, view.settings.theme);
    DrawText(ImVec2(left + box + gap, centreY - textSize.y * 0.5f), PaletteColor(view.Palette(), PaletteSecondaryText),
             text);
}

// Paints the header cells by hand in the 12 pt font. Column 0's text sits 18*s in, matching the
// row labels, and "Order" is centred over the button pair.
void DrawHeaderRow(const MainWindowView::Implementation& view, float rowHeight) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    ImGui::PushFont(view.regularFont.At(12.0f));
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, rowHeight);
    ImGui::TableSetColumnIndex(0);
    {
        const ImRect cell = CellContentRect(rowHeight);
        const float textHeight = ImGui::GetFontSize();
        DrawText(ImVec2(cell.Min.x + 18.0f * s, cell.GetCenter().y - textHeight * 0.5f),
                 PaletteColor(palette, PaletteSecondaryText), "Value");
    }
    ImGui::TableSetColumnIndex(1);
    DrawIconHeader(view, Icon::SpeakerOn, "Speak", rowHeight, 0.0f);
    ImGui::TableSetColumnIndex(2);
    DrawIconHeader(view, Icon::Clock, "Short", rowHeight, 0.0f);
    ImGui::TableSetColumnIndex(3);
    DrawIconHeader(view, Icon::Ear, "Voice only", rowHeight, 1.9f * s);
    ImGui::TableSetColumnIndex(4);
    {
        const ImRect cell = CellContentRect(rowHeight);
        const ImVec2 size = ImGui::CalcTextSize("Order");
        DrawText(ImVec2(cell.GetCenter().x - size.x * 0.5f, cell.GetCenter().y - size.y * 0.5f),
                 PaletteColor(palette, PaletteSecondaryText), "Order");
    }
    ImGui::PopFont();
}

// A check box centred in its cell; true when clicked.
bool DrawCenteredCheckBox(const char* id, bool& value, const ImVec4& accent, const ImVec4* palette, float s,
                          float rowHeight) {
    const ImRect cell = CellContentRect(rowHeight);
    // The box is centred as a 30*s square. If the cell is shorter than that, it starts at the
    // cell's top instead of above it.
    const float box = 30.0f * s;
    ImGui::SetCursorScreenPos(
        ImVec2(cell.GetCenter().x - box * 0.5f, cell.Min.y + std::max(0.0f, (cell.GetHeight() - box) * 0.5f)));
    return DrawCheckBox(id, value, accent, palette, s);
}

// Row items also go to the probe under "<id> <label>", since every row repeats the same ids.
void ProbeRowItem(const char* id, const char* label) {
    if (ViewProbeInstalled()) {
        // The joined name is only built while a probe is installed.
        ProbeLastItem(std::string(id) + " " + label);
    }
}

ImVec2 SpeechTableSize(float cardWidth, float cardHeight, float s) {
    // The table is inset 16*s on each side and 66*s from the top, with 16*s below. Both sizes are
    // kept at least 1.
    return ImVec2(std::max(1.0f, cardWidth - 32.0f * s), std::max(1.0f, cardHeight - 82.0f * s));
}

// The header and every row, whether or not they all fit.
float SpeechRowsHeight(float s) {
    // Must agree with rowHeight and headerHeight in DrawSpeechConfiguration. For 10 fields at s =
    // 1 this gives 320 + 33 = 353.
    return static_cast<float>(SpokenFieldCount) * 32.0f * s + 33.0f * s;
}

// The card's background, drawn into the enclosing window before the card begins (so under its
// border). Where the table's rows paint every pixel (less a pixel of margin) the card leaves a
// hole; a scrolling table keeps its scrollbar over the card's colour.
void PaintSpeechCard(ImVec2 cursor, ImVec2 size, float s, ImU32 colour) {
    // Dear ImGui floors a child window's position and size.
    const ImVec2 cardMin(std::floor(cursor.x), std::floor(cursor.y));
    // The floored origin and size reproduce the rectangle the child window will really occupy.
    const ImVec2 cardMax(cardMin.x + std::floor(size.x), cardMin.y + std::floor(size.y));
    const ImVec2 tableSize = SpeechTableSize(cardMax.x - cardMin.x, cardMax.y - cardMin.y, s);
    // Same scroll test as DrawSpeechConfiguration, so the hole matches the table actually drawn.
    const bool scrolls = tableSize.y < SpeechRowsHeight(s);
    const ImVec2 tableMin(cardMin.x + 16.0f * s, cardMin.y + 66.0f * s);
    // A scrolling table's scrollbar strip is left out of the hole, so the card colour stays under
    // it.
    const float rowsRight = tableMin.x + tableSize.x - (scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    // When all rows fit, the hole ends at the last row rather than at the table's bottom.
    const float rowsBottom = tableMin.y + std::min(tableSize.y, SpeechRowsHeight(s));
    // The hole is shrunk 2 px on every side so the card colour meets the rows without a gap.
    PaintCardAroundHole(
        ImGui::GetWindowDrawList(), ImRect(cardMin, cardMax),
        ImRect(ImVec2(tableMin.x + 2.0f, tableMin.y + 2.0f), ImVec2(rowsRight - 2.0f, rowsBottom - 2.0f)),
        ImGui::GetStyle().ChildRounding, colour);
}

}  // namespace

// Makes the saved settings.voiceId selectable even when no listed voice has it. A placeholder
// entry with that id is appended, so the saved choice is kept rather than switched.
void ValidateSavedVoice(MainWindowView::Implementation& view) {
    const auto& id = view.settings.voiceId;
    auto found = std::find_if(view.voices.begin(), view.voices.end(),
                              [&](const vantora::speech::VoiceTableEntry& voice) { return voice.id == id; });
    if (found == view.voices.end()) {
        view.voices.push_back({id, "Unavailable saved voice"});
        // A later call finds this placeholder by id, so it is not appended twice.
        found = view.voices.end() - 1;
    }
    view.selectedVoice = static_cast<std::int32_t>(found - view.voices.begin());
    // voiceNames holds pointers into the voices' displayName strings. It is rebuilt after any
    // push_back, since that may move them.
    view.voiceNames.clear();
    for (const auto& voice : view.voices) {
        view.voiceNames.push_back(voice.displayName.c_str());
    }
}

// Gives the global table and each watchlist entry the same copy, overwriting any per-entry field
// layout.
void ApplyFieldTableToAll(ApplicationSettings& settings, const SpokenFieldTable& table) {
    settings.spokenFields = table;
    for (auto& entry : settings.watchlist) {
        entry.configuration.spokenFields = table;
    }
}

void DrawSpeechConfiguration(MainWindowView::Implementation& view) {
    const float s = view.Scale();
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // Leaves a 16*s margin to the right and below the card.
    const ImVec2 size(std::max(1.0f, available.x - 16.0f * s), std::max(1.0f, available.y - 16.0f * s));

    // Painted before BeginChild, so it lies under the child's border.
    PaintSpeechCard(ImGui::GetCursorScreenPos(), size, s, PaletteColor(palette, PalettePanel));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // A transparent child background keeps the child from covering the card just painted.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_Border, palette[PaletteHoverOutline]);
    const bool visible = imgui_compat::BeginChild("Speech configuration", size, imgui_compat::ChildFlags_Borders,
                                                  ImGuiWindowFlags_NoScrollbar);
    // The pushed style only matters while the child begins, so it is popped at once.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    // Dear ImGui needs EndChild after BeginChild even when the child is not visible.
    if (!visible) {
        ImGui::EndChild();
        return;
    }
    const ImVec2 origin = ImGui::GetWindowPos();
    const float cardWidth = ImGui::GetWindowWidth();
    const float cardHeight = ImGui::GetWindowHeight();

    DrawIcon(view.atlases, Icon::SpokenValues, ImVec2(origin.x + 28.0f * s, origin.y + 33.0f * s), s, settings.theme);
    ImFont* titleFont = view.semiboldFont.Pick(18.0f * s);
    DrawTextWithFont(titleFont, 18.0f * s, ImVec2(origin.x + 48.0f * s, origin.y + 33.0f * s - 9.0f * s),
                     PaletteColor(palette, PalettePrimaryText), "Spoken values");

    DrawSpeechStatus(view, origin, cardWidth);
    DrawCombos(view, cardWidth);

    const float rowHeight = 32.0f * s;
    const float headerHeight = 33.0f * s;
    const ImVec2 tableSize = SpeechTableSize(cardWidth, cardHeight, s);
    // ScrollY is only set when the rows overflow, so a tall card reserves no scrollbar space.
    const bool scrolls = tableSize.y < SpeechRowsHeight(s);
    ImGuiTableFlags flags = ImGuiTableFlags_NoSavedSettings | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                            ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_PreciseWidths;
    if (scrolls) {
        flags |= ImGuiTableFlags_ScrollY;
    }
    // Same 16*s, 66*s offset that PaintSpeechCard uses for the hole.
    ImGui::SetCursorPos(ImVec2(16.0f * s, 66.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(10.0f * s, 0.0f));
    // A scrolling table's own child window would repaint the card's colour under its rows.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    const bool tableShown = ImGui::BeginTable("Speech fields", FieldColumnCount, flags, tableSize);
    ImGui::PopStyleColor();
    if (tableShown) {
        if (scrolls) {
            // Freezes the header row so it stays put while the field rows scroll.
            ImGui::TableSetupScrollFreeze(0, 1);
        }
        ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Speak", ImGuiTableColumnFlags_WidthFixed, 140.0f * s);
        ImGui::TableSetupColumn("Short", ImGuiTableColumnFlags_WidthFixed, 140.0f * s);
        ImGui::TableSetupColumn("Voice only", ImGuiTableColumnFlags_WidthFixed, 140.0f * s);
        ImGui::TableSetupColumn("Order", ImGuiTableColumnFlags_WidthFixed, 76.0f * s);
        DrawHeaderRow(view, headerHeight);

        // Edits go to this copy and are applied only after EndTable.
        SpokenFieldTable table = settings.spokenFields;
        bool changed = false;
        // Only one move is kept per frame, the last clicked. It is applied after the loop so the
        // rows are not reordered while still being drawn.
        std::optional<std::pair<std::size_t, std::size_t>> move;
        for (std::size_t row = 0; row < table.size(); ++row) {
            SpeechFieldSetting& slot = table[row];
            // IDs follow the field, not the row position, so the widgets keep their state when
            // rows are swapped.
            ImGui::PushID(static_cast<int>(slot.fieldId));
            ImGui::TableNextRow(ImGuiTableRowFlags_None, rowHeight);
            ImGui::TableSetColumnIndex(0);
            {
                const ImRect cell = CellContentRect(rowHeight);
                const float textHeight = ImGui::GetFontSize();
                DrawText(ImVec2(cell.Min.x + 18.0f * s, cell.GetCenter().y - textHeight * 0.5f),
                         PaletteColor(palette, PalettePrimaryText), slot.label);
            }
            ImGui::TableSetColumnIndex(1);
            changed |=
                DrawCenteredCheckBox("##speak", slot.speak, palette[PaletteAccentHovered], palette, s, rowHeight);
            ProbeRowItem("##speak", slot.label);
            ImGui::TableSetColumnIndex(2);
            changed |=
                DrawCenteredCheckBox("##short", slot.shortLabel, palette[PaletteSecondAccent], palette, s, rowHeight);
            ProbeRowItem("##short", slot.label);
            ImGui::TableSetColumnIndex(3);
            changed |= DrawCenteredCheckBox("##voice only", slot.voiceOnly, palette[PaletteThirdAccent], palette, s,
                                            rowHeight);
            ProbeRowItem("##voice only", slot.label);
            ImGui::TableSetColumnIndex(4);
            {
                const ImRect cell = CellContentRect(rowHeight);
                const float button = 24.0f * s;
                const float pairWidth = 2.0f * button + 4.0f * s;
                const float left = cell.GetCenter().x - pairWidth * 0.5f;
                const float top = cell.Min.y + std::max(0.0f, (cell.GetHeight() - button) * 0.5f);
                ImGui::SetCursorScreenPos(ImVec2(left, top));
                // row > 0 is passed for the first row's up button, whose row - 1 would wrap for
                // std::size_t.
                if (DrawChevronButton("##move up", false, row > 0, palette, s)) {
                    move = std::make_pair(row, row - 1);
                }
                ProbeRowItem("##move up", slot.label);
                ImGui::SetCursorScreenPos(ImVec2(left + button + 4.0f * s, top));
                if (DrawChevronButton("##move down", true, row + 1 < table.size(), palette, s)) {
                    move = std::make_pair(row, row + 1);
                }
                ProbeRowItem("##move down", slot.label);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
        if (move) {
            // For example, a down click on row 3 gives (3, 4) and swaps those two fields.
            std::swap(table[move->first], table[move->second]);
            changed = true;
        }
        if (changed) {
            ApplyFieldTableToAll(settings, table);
            view.pending.settingsChanged = true;
        }
    }
    // Pops the CellPadding from before BeginTable, whether or not the table was shown.
    ImGui::PopStyleVar();
    ImGui::EndChild();
}
