/*
 * Turns the byte palettes into float colours and builds the Dear ImGui style from them. ApplyTheme
 * resets the style to defaults, sets unscaled sizes, maps palette entries onto colour slots, then
 * scales every size once.
 */
#include "ui/ThemePalette.h"

#include <array>

namespace {

using Palette = std::array<ImVec4, ThemePaletteSize>;

Palette ToFloatPalette(const PaletteBytes& bytes) {
    Palette palette;
    for (std::size_t index = 0; index < ThemePaletteSize; ++index) {
        // Each channel is divided by 255 and alpha is always 1; for example, a byte of 128 becomes
        // about 0.502.
        palette[index] = ImVec4(bytes[index].r / 255.0f, bytes[index].g / 255.0f, bytes[index].b / 255.0f, 1.0f);
    }
    return palette;
}

// Sizes in unscaled pixels. ScaleAllSizes in ApplyTheme multiplies them afterwards.
void SetUnscaledSizes(ImGuiStyle& style) {
    style.DisabledAlpha = 0.48f;
    style.WindowPadding = ImVec2(16.0f, 16.0f);
    style.WindowRounding = 0.0f;
    style.WindowBorderSize = 0.0f;
    style.ChildRounding = 8.0f;
    style.ChildBorderSize = 1.0f;
    style.PopupRounding = 8.0f;
    style.PopupBorderSize = 1.0f;
    style.FramePadding = ImVec2(10.0f, 7.0f);
    style.FrameRounding = 6.0f;
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(10.0f, 8.0f);
    style.ItemInnerSpacing = ImVec2(8.0f, 6.0f);
    style.CellPadding = ImVec2(10.0f, 6.0f);
    style.IndentSpacing = 20.0f;
    style.ColumnsMinSpacing = 8.0f;
    style.ScrollbarSize = 10.0f;
    style.ScrollbarRounding = 6.0f;
    style.GrabMinSize = 10.0f;
    style.GrabRounding = 4.0f;
    style.TabRounding = 6.0f;
    style.TabBorderSize = 0.0f;
}

// Which palette entry feeds each Dear ImGui colour, and at what alpha. Dear ImGui 1.86 names:
// TabActive is the selected tab, TabUnfocused(Active) the dimmed ones, NavHighlight the
// navigation cursor. Slots this release lacks are left out.
struct SlotSource {
    // The Dear ImGui colour being set.
    ImGuiCol slot;
    // Index into the palette, which must be below ThemePaletteSize.
    std::size_t entry;
    // Replaces the palette colour's alpha of 1.
    float alpha;
};

// Several slots share one entry. Slots not listed keep the ImGuiStyle() defaults, since ApplyTheme
// resets the style first.
constexpr SlotSource PaletteSlots[] = {
    {ImGuiCol_WindowBg, 0, 1.0f},
    {ImGuiCol_ChildBg, 2, 1.0f},
    {ImGuiCol_PopupBg, 2, 1.0f},
    {ImGuiCol_TitleBg, 2, 1.0f},
    {ImGuiCol_TitleBgActive, 2, 1.0f},
    {ImGuiCol_TitleBgCollapsed, 2, 1.0f},
    {ImGuiCol_MenuBarBg, 2, 1.0f},
    {ImGuiCol_ScrollbarBg, 2, 1.0f},
    {ImGuiCol_Header, 3, 1.0f},
    {ImGuiCol_HeaderHovered, 3, 1.0f},
    {ImGuiCol_Tab, 3, 1.0f},
    {ImGuiCol_TabUnfocusedActive, 3, 1.0f},
    {ImGuiCol_TableHeaderBg, 3, 1.0f},
    {ImGuiCol_TableRowBgAlt, 3, 1.0f},
    {ImGuiCol_FrameBg, 4, 1.0f},
    {ImGuiCol_Button, 4, 1.0f},
    {ImGuiCol_TabUnfocused, 4, 1.0f},
    {ImGuiCol_FrameBgHovered, 5, 1.0f},
    {ImGuiCol_ButtonHovered, 5, 1.0f},
    {ImGuiCol_FrameBgActive, 6, 1.0f},
    {ImGuiCol_ButtonActive, 6, 1.0f},
    {ImGuiCol_TableRowBg, 7, 1.0f},
    {ImGuiCol_Border, 8, 1.0f},
    {ImGuiCol_Separator, 8, 1.0f},
    {ImGuiCol_ResizeGrip, 8, 1.0f},
    {ImGuiCol_TableBorderLight, 8, 0.55f},
    {ImGuiCol_ScrollbarGrab, 9, 1.0f},
    {ImGuiCol_TableBorderStrong, 9, 1.0f},
    {ImGuiCol_Text, 11, 1.0f},
    {ImGuiCol_TextDisabled, 13, 1.0f},
    {ImGuiCol_ScrollbarGrabHovered, 13, 1.0f},
    {ImGuiCol_ScrollbarGrabActive, 14, 1.0f},
    {ImGuiCol_SliderGrab, 14, 1.0f},
    {ImGuiCol_ResizeGripActive, 14, 1.0f},
    {ImGuiCol_TextSelectedBg, 14, 0.3f},
    {ImGuiCol_SliderGrabActive, 15, 1.0f},
    {ImGuiCol_ResizeGripHovered, 15, 1.0f},
    {ImGuiCol_TabHovered, 15, 1.0f},
    {ImGuiCol_PlotLinesHovered, 15, 1.0f},
    {ImGuiCol_PlotHistogramHovered, 15, 1.0f},
    {ImGuiCol_HeaderActive, 17, 1.0f},
    {ImGuiCol_TabActive, 17, 1.0f},
    {ImGuiCol_CheckMark, 18, 1.0f},
    {ImGuiCol_SeparatorHovered, 19, 1.0f},
    {ImGuiCol_SeparatorActive, 19, 1.0f},
    {ImGuiCol_NavHighlight, 19, 1.0f},
    {ImGuiCol_NavWindowingHighlight, 19, 0.7f},
    {ImGuiCol_PlotHistogram, 20, 1.0f},
    {ImGuiCol_PlotLines, 22, 1.0f},
};

void SetColours(ImGuiStyle& style, const ImVec4* palette, bool dark) {
    ImVec4* colours = style.Colors;
    for (const SlotSource& source : PaletteSlots) {
        colours[source.slot] = palette[source.entry];
        // Only alpha is overridden; for example, TableBorderLight takes entry 8's colour at 0.55.
        colours[source.slot].w = source.alpha;
    }
    // These colours are fixed rather than taken from the palette. The modal dim is darker and
    // fully black in the dark theme.
    colours[ImGuiCol_BorderShadow] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    colours[ImGuiCol_NavWindowingDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.2f);
    colours[ImGuiCol_ModalWindowDimBg] = dark ? ImVec4(0.0f, 0.0f, 0.0f, 0.72f) : ImVec4(0.08f, 0.12f, 0.18f, 0.34f);
}

}  // namespace

const ImVec4* ThemePalette(ColorTheme theme) {
    // Each static is converted once, on first call, and the returned pointers stay valid for the
    // rest of the program.
    static const Palette dark = ToFloatPalette(DarkPaletteBytes);
    static const Palette light = ToFloatPalette(LightPaletteBytes);
    return theme == ColorTheme::Dark ? dark.data() : light.data();
}

void ApplyTheme(ColorTheme theme, float scale, float /*dpiScale*/) {
    ImGuiStyle& style = ImGui::GetStyle();
    // ScaleAllSizes multiplies the current sizes, so without this reset a second call would scale
    // them twice.
    style = ImGuiStyle();
    SetUnscaledSizes(style);
    SetColours(style, ThemePalette(theme), theme == ColorTheme::Dark);
    style.ScaleAllSizes(scale);
}
