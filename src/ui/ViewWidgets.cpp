// Index of this file
// - Measuring, palette colours and icons
// - Cards
// - Text: plain, fitted, centred, header labels, paired values, ellipsized
// - Buttons and combos
// - Check boxes and chevrons
// - Number steppers and the wheel
// - Toggle rows and status pills

#include "ui/ViewWidgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/ViewWidgetsProbe.h"

namespace {

// Stands in for an empty side of DrawPairedValuesFitted, drawn in the muted colour.
constexpr std::string_view EmDash = "\xE2\x80\x94";
// Shared by DrawNumberStepper's text field and NumberStepperFieldId, so the id that
// NumberStepperFieldId computes matches the field's real id.
constexpr const char* NumberStepperField = "##value";

// Measures the text on one line: a wrap width of 0 turns wrapping off, and FLT_MAX sets no width
// limit.
ImVec2 Measure(const ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// Replaces the alpha outright rather than scaling it, so the accent's own alpha is ignored.
ImVec4 WithAlpha(ImVec4 colour, float alpha) {
    colour.w = alpha;
    return colour;
}

}  // namespace

// The order, dark then light, is the one DrawIcon relies on when it picks index 1 for the light
// theme.
IconAtlasViews ViewsOf(const IconAtlas& dark, const IconAtlas& light) {
    return {IconAtlasView{dark.Texture(), dark.Width(), dark.Height()},
            IconAtlasView{light.Texture(), light.Width(), light.Height()}};
}

// The on-screen size is the sprite's display size times 1.25 times scale. The UVs take the sprite
// rectangle doubled over the sheet size: for example, a sprite at x 40 on a 400-wide sheet gives u
// 0.2.
std::optional<IconPlacement> PlaceIcon(const IconAtlasView& sheet, Icon icon, ImVec2 centre, float scale) {
    if (sheet.texture == nullptr || sheet.width <= 0 || sheet.height <= 0) {
        return std::nullopt;
    }
    const IconSprite& sprite = SpriteOf(icon);
    const ImVec2 size(sprite.displayWidth * 1.25f * scale, sprite.displayHeight * 1.25f * scale);
    const float w = static_cast<float>(sheet.width);
    const float h = static_cast<float>(sheet.height);
    return IconPlacement{ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f),
                         ImVec2(centre.x + size.x * 0.5f, centre.y + size.y * 0.5f),
                         ImVec2(2.0f * sprite.x / w, 2.0f * sprite.y / h),
                         ImVec2(2.0f * (sprite.x + sprite.width) / w, 2.0f * (sprite.y + sprite.height) / h)};
}

// Multiplies the slot's alpha rather than replacing it. The theme tables are opaque, so the
// result's alpha is simply alphaFactor, for example 0.35 for a dimmed chevron.
ImU32 PaletteColor(PaletteColors palette, PaletteSlot slot, float alphaFactor) {
    ImVec4 colour = palette[slot];
    colour.w *= alphaFactor;
    return ImGui::GetColorU32(colour);
}

void DrawIcon(const IconAtlasViews& atlases, Icon icon, ImVec2 centre, float scale, ColorTheme theme) {
    // Any theme other than Light uses the first atlas, which is the dark one.
    const IconAtlasView& sheet = theme == ColorTheme::Light ? atlases[1] : atlases[0];
    if (auto placement = PlaceIcon(sheet, icon, centre, scale)) {
        ImGui::GetWindowDrawList()->AddImage(sheet.texture, placement->min, placement->max, placement->uvMin,
                                             placement->uvMax, ImGui::GetColorU32(ImVec4(1, 1, 1, 1)));
    }
}

// Opens a bordered child window and leaves it open for the caller to fill. The style pushes only
// need to last through BeginChild, which reads them when the window is created.
bool DrawCard(const char* childId, const char* title, ImVec2 position, ImVec2 size, PaletteColors palette,
              ViewFont semibold, float scale) {
    ImGui::SetCursorPos(position);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f * scale, 11.0f * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f * scale);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, scale);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[PalettePanel]);
    ImGui::PushStyleColor(ImGuiCol_Border, palette[PaletteDivider]);
    const bool visible = imgui_compat::BeginChild(
        childId, size, imgui_compat::ChildFlags_Borders | imgui_compat::ChildFlags_AlwaysUseWindowPadding,
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    if (visible) {
        const ImVec2 origin = ImGui::GetWindowPos();
        const float width = ImGui::GetWindowWidth();
        // The title sits at the cursor, which the window padding has already inset by 16 and 11
        // scaled pixels.
        DrawTextWithFont(semibold.Pick(14.0f * scale), 14.0f * scale, ImGui::GetCursorScreenPos(),
                         PaletteColor(palette, PalettePrimaryText), title);
        // Draws the divider under the title at 38 scaled pixels below the window top, inset by the
        // same 16 as the padding. At scale 1.5 it runs from x+24 to x+width-24 at y+57.
        ImGui::GetWindowDrawList()->AddLine(ImVec2(origin.x + 16.0f * scale, origin.y + 38.0f * scale),
                                            ImVec2(origin.x + width - 16.0f * scale, origin.y + 38.0f * scale),
                                            PaletteColor(palette, PaletteDivider), scale);
    }
    return visible;
}

// Uses the current font and size, so text drawn this way follows any font the caller has pushed.
void DrawText(ImVec2 position, ImU32 colour, std::string_view text) {
    DrawTextWithFont(ImGui::GetFont(), ImGui::GetFontSize(), position, colour, text);
}

void DrawTextWithFont(ImFont* font, float pixelSize, ImVec2 position, ImU32 colour, std::string_view text,
                      const ImVec4* clip) {
    // Empty text is neither drawn nor reported to the probe.
    if (text.empty()) {
        return;
    }
    ImGui::GetWindowDrawList()->AddText(font, pixelSize, position, colour, text.data(), text.data() + text.size(), 0.0f,
                                        clip);
    // The probe gets the unclipped box of the text, even when `clip` cuts the drawn glyphs short.
    const ImVec2 size = Measure(font, pixelSize, text);
    ProbeText(text, position, ImVec2(position.x + size.x, position.y + size.y), colour);
}

float DrawLabel(float x, float y, float bandHeight, const ImVec4& colour, std::string_view text) {
    // Centres the font height in the band and never places the text above `y`. For example, a band
    // of 30 with a font of 14 gives a top of y+8.
    const float top = y + std::max(0.0f, (bandHeight - ImGui::GetFontSize()) * 0.5f);
    ImGui::SetCursorPos(ImVec2(x, top));
    const ImVec2 screen = ImGui::GetCursorScreenPos();
    DrawText(screen, ImGui::GetColorU32(colour), text);
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // The Dummy claims layout space for the text, which was drawn straight on the draw list and so
    // took none.
    ImGui::Dummy(size);
    return x + size.x;
}

void CenterHorizontally(float width) {
    const float available = ImGui::GetContentRegionAvail().x;
    // Gives no shift when the content is wider than the space. For example, 200 available for a
    // width of 80 moves the cursor right by 60.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (available - width) * 0.5f));
}

void CenterVertically(float bandHeight, int lineCount) {
    // Takes n lines of height plus spacing, less one spacing, because the last line has no gap
    // after it. With a line step of 21, 2 lines and spacing 4, that is 38; in a band of 50 the
    // cursor moves down 6. A count below 1 counts as 1.
    const float height = ImGui::GetTextLineHeightWithSpacing() * static_cast<float>(std::max(1, lineCount)) -
                         ImGui::GetStyle().ItemSpacing.y;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (bandHeight - height) * 0.5f));
}

ImRect CellContentRect(float rowHeight) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float padding = ImGui::GetStyle().CellPadding.y;
    const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x);
    // The cursor is taken to sit below the top cell padding, so the content height is rowHeight
    // minus both paddings. For example, 30 - 4 - 4 = 22. The bottom is held at min.y or lower, so
    // the rectangle never inverts.
    return ImRect(min, ImVec2(min.x + width, std::max(min.y, min.y - padding + rowHeight - padding)));
}

float FitFontSize(const ImFont* font, float baseSize, float availableWidth, float availableHeight,
                  std::string_view text) {
    const ImVec2 size = Measure(font, baseSize, text);
    // Returns the base size when the text fits, or when its measured size is zero, which would
    // otherwise divide by zero below.
    if ((size.x <= availableWidth && size.y <= availableHeight) || size.x <= 0.0f || size.y <= 0.0f) {
        return baseSize;
    }
    // Shrinks by the tighter of the two ratios and never goes below 1 pixel. For example, base 20,
    // text 200x24 and space 100x30 give ratios 0.5 and 1.25, so the result is 10.
    return std::max(1.0f, std::min(availableHeight / size.y, availableWidth / size.x) * baseSize);
}

void DrawTextCentered(const ImRect& rect, ImU32 colour, std::string_view text, ViewFont font, float pixelSize) {
    ImFont* face = font.Pick(pixelSize);
    const ImVec2 size = Measure(face, pixelSize, text);
    // The offsets are clamped at zero, so text larger than the rectangle starts at its top-left
    // corner and the clip cuts off the right and bottom.
    const ImVec2 position(rect.Min.x + std::max(0.0f, (rect.GetWidth() - size.x) * 0.5f),
                          rect.Min.y + std::max(0.0f, (rect.GetHeight() - size.y) * 0.5f));
    const ImVec4 clip(rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y);
    DrawTextWithFont(face, pixelSize, position, colour, text, &clip);
}

void DrawHeaderLabel(const ImRect& rect, ImU32 colour, std::string_view text, ViewFont font, float baseSize,
                     float lineStep) {
    ImFont* measureFace = font.Pick(baseSize);
    float widest = 0.0f;
    int lines = 0;
    // First pass: measures every newline-separated line at the base size. A trailing newline
    // counts as one more, empty, line.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        widest = std::max(widest, Measure(measureFace, baseSize, line).x);
        ++lines;
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    // Works out the block height from the first line's full size plus a lineStep for each further
    // line.
    const float height = baseSize + static_cast<float>(lines - 1) * lineStep;
    const float widthRatio = widest > 0.0f ? rect.GetWidth() / widest : 1.0f;
    const float heightRatio = height > 0.0f ? rect.GetHeight() / height : 1.0f;
    const float factor = std::min({1.0f, widthRatio, heightRatio});
    const float size = std::max(1.0f, factor * baseSize);
    // Re-picks the face for the shrunk size, and the second pass measures with that face, because
    // its widths need not scale exactly from the base face.
    ImFont* face = font.Pick(size);
    const float step = factor * lineStep;
    const float blockHeight = size + static_cast<float>(lines - 1) * step;
    float y = rect.Min.y + (rect.GetHeight() - blockHeight) * 0.5f;
    const ImVec4 clip(rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y);
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        const float lineWidth = Measure(face, size, line).x;
        // Unlike DrawTextCentered, the offset is not clamped here, so a line wider than the rect
        // overflows evenly on both sides before the clip trims it.
        DrawTextWithFont(face, size, ImVec2(rect.Min.x + (rect.GetWidth() - lineWidth) * 0.5f, y), colour, line, &clip);
        if (end == std::string_view::npos) {
            break;
        }
        y += step;
        start = end + 1;
    }
}

void DrawPairedValuesFitted(const ImRect& rect, std::string_view first, std::string_view second, PaletteColors palette,
                            ViewFont font, float baseSize) {
    const std::string_view separator = " / ";
    // An empty side becomes EmDash in the muted colour. Otherwise the first value takes the
    // positive colour and the second the negative colour, with a muted separator between them.
    const std::string_view parts[3] = {first.empty() ? EmDash : first, separator, second.empty() ? EmDash : second};
    const ImU32 colours[3] = {PaletteColor(palette, first.empty() ? PaletteMutedText : PalettePositive),
                              PaletteColor(palette, PaletteMutedText),
                              PaletteColor(palette, second.empty() ? PaletteMutedText : PaletteNegative)};
    ImFont* measureFace = font.Pick(baseSize);
    float width = 0.0f;
    float height = 0.0f;
    for (const auto part : parts) {
        const ImVec2 size = Measure(measureFace, baseSize, part);
        width += size.x;
        height = std::max(height, size.y);
    }
    // Uses the same fit rule as DrawHeaderLabel: shrink to the tighter of the width and height
    // ratios, never enlarge, and never go below 1 pixel.
    float factor = 1.0f;
    if (width > 0.0f) {
        factor = std::min(factor, rect.GetWidth() / width);
    }
    if (height > 0.0f) {
        factor = std::min(factor, rect.GetHeight() / height);
    }
    const float size = std::max(1.0f, factor * baseSize);
    ImFont* face = font.Pick(size);
    // Measures the total width again with the face picked for the final size, so the three parts
    // are centred as they will be drawn.
    float total = 0.0f;
    for (const auto part : parts) {
        total += Measure(face, size, part).x;
    }
    float x = rect.Min.x + std::max(0.0f, (rect.GetWidth() - total) * 0.5f);
    // Centres vertically on the pixel size rather than on the measured height, and never above the
    // rect's top.
    const float y = rect.Min.y + std::max(0.0f, (rect.GetHeight() - size) * 0.5f);
    const ImVec4 clip(rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y);
    for (int i = 0; i < 3; ++i) {
        DrawTextWithFont(face, size, ImVec2(x, y), colours[i], parts[i], &clip);
        // Advances by each part's own width, so the three pieces join with no gaps.
        x += Measure(face, size, parts[i]).x;
    }
}

void DrawEllipsizedText(std::string_view text, ImU32 colour, ImVec2 position, float rightLimit) {
    // Draws nothing when there is no room left of rightLimit.
    if (text.empty() || rightLimit <= position.x) {
        return;
    }
    // RenderTextEllipsis takes its colour from ImGuiCol_Text, hence the push around it.
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    const ImVec2 max(rightLimit, position.y + ImGui::GetFontSize());
    // Passes rightLimit as both the clip edge and the ellipsis edge, so the ellipsis ends exactly
    // at the limit.
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), position, max, rightLimit, rightLimit, text.data(),
                              text.data() + text.size(), nullptr);
    ImGui::PopStyleColor();
    // The probe gets the box out to rightLimit, not the width of the text as drawn.
    ProbeText(text, position, max, colour);
}

bool DrawButton(const char* label, ImVec2 size) {
    const bool clicked = ImGui::Button(label, size);
    // Runs straight after the widget, so the last item is this button.
    ProbeLastItem(label);
    return clicked;
}

bool DrawAccentButton(const char* label, ImVec2 size, PaletteColors palette) {
    // Pushes 1 style var and 4 colours, popped in the same counts below.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, palette[PaletteTextOnAccent]);
    ImGui::PushStyleColor(ImGuiCol_Button, palette[PaletteAccent]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette[PaletteAccentHovered]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette[PaletteAccentPressed]);
    const bool clicked = DrawButton(label, size);
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    return clicked;
}

bool DrawCombo(const char* label, int& value, const char* const items[], int count, float scale) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Pushed before BeginCombo so the wider frame padding reaches the preview and the window
    // padding reaches the popup. They are popped on both the open and closed paths.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f * scale, style.FramePadding.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.WindowPadding.x, 8.0f * scale));
    // An out-of-range value shows an empty preview, and no row in the list is marked as selected.
    const bool inRange = value >= 0 && value < count;
    const bool open = ImGui::BeginCombo(label, inRange ? items[value] : "");
    bool changed = false;
    if (open) {
        for (int i = 0; i < count; ++i) {
            // The per-index id keeps duplicate item labels from sharing one id.
            ImGui::PushID(i);
            const bool selected = i == value;
            // Reports a change on any click, even on the item that was already chosen.
            if (ImGui::Selectable(items[i], selected)) {
                value = i;
                changed = true;
            }
            ProbeLastItem(items[i]);
            if (selected) {
                // Gives the current item keyboard focus and scrolls the list to it when the popup
                // opens.
                ImGui::SetItemDefaultFocus();
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();  // restores the combo box as the last item
    }
    ProbeLastItem(label);
    ImGui::PopStyleVar(2);
    return changed;
}

bool DrawCheckBox(const char* id, bool& value, const ImVec4& accent, PaletteColors palette, float scale) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The hit area is 30x30 scaled pixels, with the 18x18 box drawn inset by 6 on each side.
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(30.0f * scale, 30.0f * scale));
    ProbeLastItem(id);
    // The value flips before drawing, so the box shows the new state in the same frame.
    if (clicked) {
        value = !value;
    }
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 min(origin.x + 6.0f * scale, origin.y + 6.0f * scale);
    const ImVec2 max(min.x + 18.0f * scale, min.y + 18.0f * scale);
    const float rounding = 4.0f * scale;
    drawList->AddRectFilled(
        min, max, value ? ImGui::GetColorU32(WithAlpha(accent, 0.18f)) : PaletteColor(palette, PaletteControl),
        rounding);
    // The border turns to the accent colour when checked or hovered. Its width is at least 2
    // pixels and grows with ceil(scale).
    drawList->AddRect(min, max,
                      (value || hovered) ? ImGui::GetColorU32(accent) : PaletteColor(palette, PaletteCheckBoxOutline),
                      rounding, 0, std::max(2.0f, std::ceil(scale)));
    if (value) {
        const ImVec2 points[3] = {ImVec2(min.x + 4.0f * scale, min.y + 9.0f * scale),
                                  ImVec2(min.x + 7.5f * scale, min.y + 12.5f * scale),
                                  ImVec2(min.x + 14.0f * scale, min.y + 5.5f * scale)};
        drawList->AddPolyline(points, 3, ImGui::GetColorU32(accent), 0, 1.5f * scale);
    }
    return clicked;
}

void DrawChevron(ImDrawList* drawList, ImVec2 centre, bool pointingUp, ImU32 colour, float scale, float factor) {
    const float halfWidth = 3.5f * scale * factor;
    // The sign flip sets the direction. Pointing up at (10,10) with scale and factor 1 gives the
    // points (6.5,12), (10,8) and (13.5,12), which form an apex above the centre.
    const float halfHeight = (pointingUp ? 2.0f : -2.0f) * scale * factor;
    const ImVec2 points[3] = {ImVec2(centre.x - halfWidth, centre.y + halfHeight),
                              ImVec2(centre.x, centre.y - halfHeight),
                              ImVec2(centre.x + halfWidth, centre.y + halfHeight)};
    drawList->AddPolyline(points, 3, colour, 0, 1.5f * scale * factor);
}

bool DrawChevronButton(const char* id, bool pointingDown, bool enabled, PaletteColors palette, float scale) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size(24.0f * scale, 24.0f * scale);
    // The hover, hold and focus states are read inside the disabled scope. The scope ends before
    // drawing, so the dimming for a disabled button comes from the alpha of 0.35 below.
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::InvisibleButton(id, size);
    ProbeLastItem(id);
    const bool held = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    ImGui::EndDisabled();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    const float rounding = 5.0f * scale;
    const float alpha = enabled ? 1.0f : 0.35f;
    // A disabled button gets no fill, only a faint outline and chevron.
    if (enabled) {
        drawList->AddRectFilled(min, max,
                                PaletteColor(palette, held      ? PaletteControlPressed
                                                      : hovered ? PaletteControlHovered
                                                                : PaletteControl),
                                rounding);
    }
    // Focus takes priority over hover and hold for the outline, and holding takes priority for the
    // chevron colour.
    const PaletteSlot outline = focused             ? PaletteFocusOutline
                                : (held || hovered) ? PaletteHoverOutline
                                                    : PaletteDivider;
    drawList->AddRect(min, max, PaletteColor(palette, outline, alpha), rounding, 0, focused ? 1.5f * scale : scale);
    const PaletteSlot chevron = held                   ? PaletteAccentHovered
                                : (focused || hovered) ? PaletteSecondaryText
                                                       : PaletteMutedText;
    DrawChevron(drawList, ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), !pointingDown,
                PaletteColor(palette, chevron, alpha), scale, 1.0f);
    // Only an enabled button reports a click, whatever the InvisibleButton returned.
    return clicked && enabled;
}

std::int32_t ApplyStepperWheel(std::int32_t value, std::int32_t minimum, std::int32_t maximum, float wheel,
                               float& accumulator) {
    // Resets the accumulator when the wheel pushes against a limit, so steps past the end are not
    // stored up. It also resets on a non-finite sum.
    accumulator += wheel;
    if ((accumulator > 0.0f && value >= maximum) || (accumulator < 0.0f && value <= minimum) ||
        !std::isfinite(accumulator)) {
        accumulator = 0.0f;
    }
    // Truncation toward zero keeps the sign of the leftover fraction. For example, 0.3 + 0.9 = 1.2
    // gives 1 step and leaves about 0.2, while -1.7 gives -1 and leaves -0.7.
    const float steps = std::trunc(accumulator);
    accumulator -= steps;
    if (steps == 0.0f) {
        return value;
    }
    // The sum is done in double so value plus steps cannot overflow int32 before the clamp.
    const double target = static_cast<double>(value) + static_cast<double>(steps);
    return static_cast<std::int32_t>(std::clamp(target, static_cast<double>(minimum), static_cast<double>(maximum)));
}

ImGuiID NumberStepperFieldId(const char* id) {
    // Builds the same id stack as DrawNumberStepper, so the result only matches when called in the
    // scope the stepper was drawn in.
    ImGui::PushID(id);
    const ImGuiID field = ImGui::GetID(NumberStepperField);
    ImGui::PopID();
    return field;
}

bool DrawNumberStepper(const char* id, std::int32_t& value, std::int32_t minimum, std::int32_t maximum,
                       float& wheelAccumulator, float width, PaletteColors palette, float scale) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float frameHeight = ImGui::GetFrameHeight();
    const ImVec2 frameMax(origin.x + width, origin.y + frameHeight);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // The background goes on first. The text field's frame colours are made transparent so this
    // fill shows through.
    drawList->AddRectFilled(origin, frameMax, PaletteColor(palette, PaletteControl), style.FrameRounding);
    const bool disabled = imgui_compat::IsDisabledScope();
    const std::int32_t before = value;
    bool changed = false;

    ImGui::PushID(id);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    const ImVec4 transparent(0, 0, 0, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, transparent);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, transparent);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, transparent);
    // Leaves 18 scaled pixels on the right for the increase and decrease buttons.
    ImGui::SetNextItemWidth(std::max(1.0f, width - 18.0f * scale));
    int edited = value;
    // Steps of 0 hide InputInt's own +/- buttons. A typed value is clamped into range at once.
    if (ImGui::InputInt(NumberStepperField, &edited, 0, 0,
                        ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_AutoSelectAll)) {
        value = std::clamp<std::int32_t>(edited, minimum, maximum);
    }
    ProbeLastItem(id);
    const bool fieldActive = ImGui::IsItemActive();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();

    // AllowWhenBlockedByActiveItem lets the frame count as hovered while its own text field is
    // active.
    const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                         ImGui::IsMouseHoveringRect(origin, frameMax);
    const float wheel = ImGui::GetIO().MouseWheel;
    // Scrolling over the frame while editing deactivates the field, so the wheel steps the value
    // instead of leaving it with the text input.
    if (fieldActive && hovered && wheel != 0.0f) {
        imgui_compat::ClearActiveItem();
    }

    const float buttonLeft = frameMax.x - 18.0f * scale;
    const float middle = origin.y + frameHeight * 0.5f;
    const ImVec2 buttonSize(18.0f * scale, frameHeight * 0.5f);
    bool hoveredButton[2] = {false, false};
    // The limits are checked after any typed edit. The top half increases and the bottom half
    // decreases, and each is disabled at its own limit.
    const bool atLimit[2] = {value >= maximum, value <= minimum};
    const char* buttonIds[2] = {"##increase", "##decrease"};
    for (int i = 0; i < 2; ++i) {
        ImGui::SetCursorScreenPos(ImVec2(buttonLeft, i == 0 ? origin.y : middle));
        ImGui::BeginDisabled(atLimit[i]);
        if (ImGui::InvisibleButton(buttonIds[i], buttonSize)) {
            value += i == 0 ? 1 : -1;
        }
        ProbeLastItem(buttonIds[i]);
        hoveredButton[i] = ImGui::IsItemHovered();
        ImGui::EndDisabled();
    }

    // Clears the leftover fraction when the stepper is disabled or not hovered, so it does not
    // carry over to the next hover.
    if (disabled || !hovered) {
        wheelAccumulator = 0.0f;
    } else {
        value = ApplyStepperWheel(value, minimum, maximum, wheel, wheelAccumulator);
    }
    // This final clamp also covers the button steps. The result is compared with the value on
    // entry, so an edit that lands back on the starting value is not reported.
    value = std::clamp(value, minimum, maximum);
    changed = value != before;

    const bool outlined = fieldActive || hoveredButton[0] || hoveredButton[1];
    drawList->AddRect(origin, frameMax, PaletteColor(palette, outlined ? PaletteHoverOutline : PaletteDivider),
                      style.FrameRounding, 0, scale);
    drawList->AddLine(ImVec2(buttonLeft, origin.y), ImVec2(buttonLeft, frameMax.y),
                      PaletteColor(palette, PaletteDivider), scale);
    drawList->AddLine(ImVec2(buttonLeft, middle), ImVec2(frameMax.x, middle), PaletteColor(palette, PaletteDivider),
                      scale);
    // The chevrons are drawn after all input, so their dimming at a limit reflects this frame's
    // final value.
    for (int i = 0; i < 2; ++i) {
        const ImVec2 centre(buttonLeft + 9.0f * scale,
                            i == 0 ? origin.y + frameHeight * 0.25f : origin.y + frameHeight * 0.75f);
        const bool limit = i == 0 ? value >= maximum : value <= minimum;
        DrawChevron(
            drawList, centre, i == 0,
            PaletteColor(palette, hoveredButton[i] ? PaletteAccentHovered : PaletteSecondaryText, limit ? 0.35f : 1.0f),
            scale, 0.72f);
    }
    ImGui::PopID();
    // Resets the cursor to the origin and reserves the whole frame as one item, which undoes the
    // cursor moves made for the buttons.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, frameHeight));
    return changed;
}

bool DrawToggleRow(const char* id, const char* label, float y, bool& value, PaletteColors palette, float scale) {
    const float frameHeight = ImGui::GetFrameHeight();
    // The label is drawn at x 16 scaled, centred in the frame height.
    DrawLabel(16.0f * scale, y, frameHeight, palette[PalettePrimaryText], label);
    const float buttonWidth = 120.0f * scale;
    // A 120-wide button sits against the right edge with a 16 margin. The On/Off state is
    // right-aligned 10 scaled pixels before it.
    const float buttonX = ImGui::GetWindowWidth() - 16.0f * scale - buttonWidth;
    const std::string_view state = value ? "On" : "Off";
    const float stateWidth = ImGui::CalcTextSize(state.data(), state.data() + state.size()).x;
    DrawLabel(buttonX - 10.0f * scale - stateWidth, y, frameHeight, palette[PaletteSecondaryText], state);
    ImGui::SetCursorPos(ImVec2(buttonX, y));
    // The id scope keeps rows apart, since every row's button shares the labels "Turn on" and
    // "Turn off".
    ImGui::PushID(id);
    const bool clicked = DrawButton(value ? "Turn off" : "Turn on", ImVec2(buttonWidth, frameHeight));
    ProbeLastItem(id);
    ImGui::PopID();
    if (clicked) {
        value = !value;
    }
    return clicked;
}

void DrawStatusPill(const IconAtlasViews& atlases, std::string_view text, const ImVec4& dotColour,
                    PaletteColors palette, ColorTheme theme, float width, float scale, float height,
                    std::optional<Icon> icon) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // A height of 0 or less falls back to the frame height.
    const ImVec2 size(width, height > 0.0f ? height : ImGui::GetFrameHeight());
    const ImVec2 max(origin.x + size.x, origin.y + size.y);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(origin, max, PaletteColor(palette, PaletteFilledBox), style.FrameRounding);
    drawList->AddRect(origin, max, PaletteColor(palette, PaletteDivider), style.FrameRounding, 0, 1.0f);

    // With an icon, the box is as wide as PlaceIcon will draw it. Without one, a 16-pixel box
    // holds the dot.
    const float box = (icon ? SpriteOf(*icon).displayWidth * 1.25f : 16.0f) * scale;
    const float gap = 6.0f * scale;
    const ImVec2 textSize = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // Centres the box, the gap and the text as one group. When the group is wider than the pill,
    // it starts at the left edge.
    const float left = origin.x + std::max(0.0f, (size.x - (box + gap + textSize.x)) * 0.5f);
    const float centreY = origin.y + size.y * 0.5f;
    const ImVec2 boxCentre(left + box * 0.5f, centreY);
    if (icon) {
        DrawIcon(atlases, *icon, boxCentre, scale, theme);
    } else {
        // Draws a translucent halo of radius 6 (alpha 0.12 in the light theme, 0.18 otherwise)
        // behind an opaque core of radius 4.45.
        drawList->AddCircleFilled(boxCentre, 6.0f * scale,
                                  ImGui::GetColorU32(WithAlpha(dotColour, theme == ColorTheme::Light ? 0.12f : 0.18f)),
                                  32);
        drawList->AddCircleFilled(boxCentre, 4.45f * scale, ImGui::GetColorU32(dotColour), 32);
    }
    DrawText(ImVec2(left + box + gap, centreY - textSize.y * 0.5f), PaletteColor(palette, PalettePrimaryText), text);
    // The pill was drawn straight on the draw list, so the Dummy claims its space in the layout.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(size);
}
