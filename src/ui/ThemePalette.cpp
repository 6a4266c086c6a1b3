#include "ui/ThemePalette.h"

#include <array>

namespace {

using Palette = std::array<ImVec4, ThemePaletteSize>;

Palette ToFloatPalette(const PaletteBytes& bytes) {
    Palette palette;
    for (std::size_t index = 0; index < ThemePaletteSize; ++index) {
        palette[index] = ImVec4(bytes[index].r / 255.0f, bytes[index].g / 255.0f, bytes[index].b / 255.0f, 1.0f);
    }
    return palette;
}

ImVec4 WithAlpha(ImVec4 colour, float alpha) {
    colour.w = alpha;
    return colour;
}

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

// Dear ImGui 1.86 names: TabActive is the selected tab, TabUnfocused(Active) the dimmed ones,
// NavHighlight the navigation cursor. Slots this release lacks are left out.
void SetColours(ImGuiStyle& style, const ImVec4* p, bool dark) {
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = p[0];
    for (ImGuiCol slot : {ImGuiCol_ChildBg, ImGuiCol_PopupBg, ImGuiCol_TitleBg, ImGuiCol_TitleBgActive,
                          ImGuiCol_TitleBgCollapsed, ImGuiCol_MenuBarBg, ImGuiCol_ScrollbarBg}) {
        c[slot] = p[2];
    }
    for (ImGuiCol slot : {ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_Tab, ImGuiCol_TabUnfocusedActive,
                          ImGuiCol_TableHeaderBg, ImGuiCol_TableRowBgAlt}) {
        c[slot] = p[3];
    }
    for (ImGuiCol slot : {ImGuiCol_FrameBg, ImGuiCol_Button, ImGuiCol_TabUnfocused}) {
        c[slot] = p[4];
    }
    c[ImGuiCol_FrameBgHovered] = p[5];
    c[ImGuiCol_ButtonHovered] = p[5];
    c[ImGuiCol_FrameBgActive] = p[6];
    c[ImGuiCol_ButtonActive] = p[6];
    c[ImGuiCol_TableRowBg] = p[7];
    c[ImGuiCol_Border] = p[8];
    c[ImGuiCol_Separator] = p[8];
    c[ImGuiCol_ResizeGrip] = p[8];
    c[ImGuiCol_TableBorderLight] = WithAlpha(p[8], 0.55f);
    c[ImGuiCol_ScrollbarGrab] = p[9];
    c[ImGuiCol_TableBorderStrong] = p[9];
    c[ImGuiCol_Text] = p[11];
    c[ImGuiCol_TextDisabled] = p[13];
    c[ImGuiCol_ScrollbarGrabHovered] = p[13];
    c[ImGuiCol_ScrollbarGrabActive] = p[14];
    c[ImGuiCol_SliderGrab] = p[14];
    c[ImGuiCol_ResizeGripActive] = p[14];
    c[ImGuiCol_TextSelectedBg] = WithAlpha(p[14], 0.3f);
    for (ImGuiCol slot : {ImGuiCol_SliderGrabActive, ImGuiCol_ResizeGripHovered, ImGuiCol_TabHovered,
                          ImGuiCol_PlotLinesHovered, ImGuiCol_PlotHistogramHovered}) {
        c[slot] = p[15];
    }
    c[ImGuiCol_HeaderActive] = p[17];
    c[ImGuiCol_TabActive] = p[17];
    c[ImGuiCol_CheckMark] = p[18];
    c[ImGuiCol_SeparatorHovered] = p[19];
    c[ImGuiCol_SeparatorActive] = p[19];
    c[ImGuiCol_NavHighlight] = p[19];
    c[ImGuiCol_NavWindowingHighlight] = WithAlpha(p[19], 0.7f);
    c[ImGuiCol_PlotHistogram] = p[20];
    c[ImGuiCol_PlotLines] = p[22];
    c[ImGuiCol_BorderShadow] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    c[ImGuiCol_NavWindowingDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.2f);
    c[ImGuiCol_ModalWindowDimBg] = dark ? ImVec4(0.0f, 0.0f, 0.0f, 0.72f) : ImVec4(0.08f, 0.12f, 0.18f, 0.34f);
}

}  // namespace

const ImVec4* ThemePalette(ColorTheme theme) {
    static const Palette dark = ToFloatPalette(DarkPaletteBytes);
    static const Palette light = ToFloatPalette(LightPaletteBytes);
    return theme == ColorTheme::Dark ? dark.data() : light.data();
}

void ApplyTheme(ColorTheme theme, float scale, float /*dpiScale*/) {
    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();
    SetUnscaledSizes(style);
    SetColours(style, ThemePalette(theme), theme == ColorTheme::Dark);
    style.ScaleAllSizes(scale);
}
