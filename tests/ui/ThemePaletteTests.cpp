/*
 * Checks the fixed colour tables of the dark and light themes and how ApplyTheme writes them into
 * Dear ImGui's style. Palette tests read the tables directly and need no context; the style tests
 * use a fixture that creates a Dear ImGui context before each test and destroys it after, because
 * ApplyTheme edits the current context's style. Reapplying must rebuild the style from fixed
 * values, so switching themes and scales back and forth has to end equal, padding aside, to a
 * single application.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "ui/ThemePalette.h"

namespace {

// Takes 0-255 channel values, so 123 is compared as 123 / 255 ≈ 0.482; alpha is passed already as
// a fraction.
void ExpectColour(const ImVec4& colour, int r, int g, int b, float a = 1.0f) {
    EXPECT_FLOAT_EQ(colour.x, r / 255.0f);
    EXPECT_FLOAT_EQ(colour.y, g / 255.0f);
    EXPECT_FLOAT_EQ(colour.z, b / 255.0f);
    EXPECT_FLOAT_EQ(colour.w, a);
}

class ImGuiContextFixture : public testing::Test {
protected:
    ImGuiContextFixture() : context_(ImGui::CreateContext()) {}
    ~ImGuiContextFixture() override { ImGui::DestroyContext(context_); }

    // Byte for byte, except the padding after the three flags: a copy carries whatever bytes its source had
    // there, so two equal styles may differ in them.
    static bool SameStyle(const ImGuiStyle& a, const ImGuiStyle& b) {
        const auto* left = reinterpret_cast<const unsigned char*>(&a);
        const auto* right = reinterpret_cast<const unsigned char*>(&b);
        // The three bool flags lie between these two offsets; they are compared by value so the
        // padding bytes after them are skipped, which assumes the flags are contiguous and
        // directly followed by CurveTessellationTol.
        constexpr std::size_t flags = offsetof(ImGuiStyle, AntiAliasedLines);
        constexpr std::size_t afterFlags = offsetof(ImGuiStyle, CurveTessellationTol);
        return std::memcmp(left, right, flags) == 0 && a.AntiAliasedLines == b.AntiAliasedLines &&
               a.AntiAliasedLinesUseTex == b.AntiAliasedLinesUseTex && a.AntiAliasedFill == b.AntiAliasedFill &&
               std::memcmp(left + afterFlags, right + afterFlags, sizeof a - afterFlags) == 0;
    }

private:
    ImGuiContext* context_;
};

TEST(ThemePalette, EntriesOfBothThemes) {
    const ImVec4* dark = ThemePalette(ColorTheme::Dark);
    const ImVec4* light = ThemePalette(ColorTheme::Light);
    ExpectColour(dark[0], 11, 16, 24);
    ExpectColour(dark[14], 123, 63, 242);
    ExpectColour(dark[21], 255, 93, 103);
    ExpectColour(dark[24], 255, 200, 61);
    ExpectColour(light[0], 244, 246, 249);
    ExpectColour(light[11], 17, 24, 39);
    ExpectColour(light[23], 162, 111, 0);
    ExpectColour(light[24], 152, 102, 0);
    // Every channel of every entry must sit on a whole 1/255 step within 1e-4, and every palette
    // entry must be fully opaque.
    for (const ImVec4* palette : {dark, light}) {
        for (std::size_t index = 0; index < ThemePaletteSize; ++index) {
            for (float component : {palette[index].x, palette[index].y, palette[index].z}) {
                const float steps = component * 255.0f;
                EXPECT_NEAR(steps, std::round(steps), 1e-4f) << index;
            }
            EXPECT_EQ(palette[index].w, 1.0f);
        }
    }
}

TEST(ThemePalette, AnyThemeOtherThanDarkIsLight) {
    // Values outside the enum, 7 and -1, must give the very same pointer as Light; comparing
    // pointers also shows each theme returns one shared table.
    EXPECT_EQ(ThemePalette(static_cast<ColorTheme>(7)), ThemePalette(ColorTheme::Light));
    EXPECT_EQ(ThemePalette(static_cast<ColorTheme>(-1)), ThemePalette(ColorTheme::Light));
    EXPECT_NE(ThemePalette(ColorTheme::Dark), ThemePalette(ColorTheme::Light));
}

TEST_F(ImGuiContextFixture, ThemeFeedsTheStyleColours) {
    ApplyTheme(ColorTheme::Dark, 1.0f, 1.0f);
    const ImVec4* dark = ThemePalette(ColorTheme::Dark);
    const ImVec4* colours = ImGui::GetStyle().Colors;
    ExpectColour(colours[ImGuiCol_WindowBg], 11, 16, 24);
    ExpectColour(colours[ImGuiCol_TabActive], 40, 32, 68);
    ExpectColour(colours[ImGuiCol_CheckMark], 247, 251, 255);
    ExpectColour(colours[ImGuiCol_TableBorderLight], 43, 57, 75, 0.55f);
    // Some style slots take a palette colour at a lower alpha: the selection background is dark
    // entry 14, 123, 63, 242, at 0.3.
    ExpectColour(colours[ImGuiCol_TextSelectedBg], 123, 63, 242, 0.3f);
    ExpectColour(colours[ImGuiCol_NavWindowingHighlight], 154, 119, 255, 0.7f);
    ExpectColour(colours[ImGuiCol_ModalWindowDimBg], 0, 0, 0, 0.72f);
    ExpectColour(colours[ImGuiCol_BorderShadow], 0, 0, 0, 0.0f);
    // Only the x channel is compared, so plot lines are tied to entry 22 by this check and their
    // other channels are not.
    EXPECT_EQ(colours[ImGuiCol_PlotLines].x, dark[22].x);

    ApplyTheme(ColorTheme::Light, 1.0f, 1.0f);
    ExpectColour(colours[ImGuiCol_WindowBg], 244, 246, 249);
    const ImVec4 dim = colours[ImGuiCol_ModalWindowDimBg];
    EXPECT_FLOAT_EQ(dim.x, 0.08f);
    EXPECT_FLOAT_EQ(dim.w, 0.34f);
    // Untouched slots keep Dear ImGui's defaults.
    const ImGuiStyle defaults;
    // Compared with memcmp, so the slot must keep the exact bytes of a default-constructed style,
    // not merely floats that are nearly equal.
    EXPECT_EQ(std::memcmp(&colours[ImGuiCol_DragDropTarget], &defaults.Colors[ImGuiCol_DragDropTarget], sizeof(ImVec4)),
              0);
}

TEST_F(ImGuiContextFixture, ReapplyingNeverCompounds) {
    // At scale 1.25 the window padding reads 20, which is 16 at scale 1 times 1.25, and the child
    // rounding reads 10.
    ApplyTheme(ColorTheme::Dark, 1.25f, 1.0f);
    const ImGuiStyle darkOnce = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(darkOnce.WindowPadding.x, 20.0f);
    EXPECT_FLOAT_EQ(darkOnce.ChildRounding, 10.0f);
    EXPECT_FLOAT_EQ(darkOnce.DisabledAlpha, 0.48f);

    // Light at 1.0 must give 16 again rather than scaling the previous 20 down, so each call
    // starts from fixed base values instead of the current style.
    ApplyTheme(ColorTheme::Light, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.x, 16.0f);
    ApplyTheme(ColorTheme::Light, 1.25f, 1.0f);
    ApplyTheme(ColorTheme::Dark, 1.25f, 1.0f);
    // After two more switches the style must match the first dark application, so neither the
    // scale nor the theme builds up across calls.
    EXPECT_TRUE(SameStyle(ImGui::GetStyle(), darkOnce));
}

}  // namespace
