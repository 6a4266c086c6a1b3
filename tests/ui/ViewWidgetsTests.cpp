/*
 * Tests the shared view widgets: first the pure arithmetic of the number stepper's wheel handling
 * and of icon placement, then, inside frames run by the ImGui test harness, font fitting, the
 * stepper's buttons and wheel, and the centring of multi-line header labels. WidgetFrameTest gives
 * each test a harness and the dark palette, and InWindow wraps drawing in a fixed 600 by 400
 * undecorated window at the origin so item positions can be predicted.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/ImGuiHarness.h"
#include "ui/ThemePalette.h"
#include "ui/ViewWidgets.h"

namespace {

TEST(ViewWidgetsTest, StepperWheelMovesWholeStepsAndKeepsTheFraction) {
    struct Case {
        std::int32_t value;
        float accumulator;
        float wheel;
        std::int32_t expectedValue;
        float expectedAccumulator;
    };
    // The accumulator carries fractional wheel movement between calls: with 0.5 stored, another
    // 0.75 makes 1.25, so the value moves one step and 0.25 remains. A move from a range edge that
    // would leave the range keeps the value and zeroes the accumulator, while a large move from
    // inside stops at the bound, as 899 plus 5 gives 900.
    const Case cases[] = {
        {5, 0.0f, 1.0f, 6, 0.0f},      // one notch
        {5, 0.0f, 0.5f, 5, 0.5f},      // a fraction waits
        {5, 0.5f, 0.75f, 6, 0.25f},    // fractions add up
        {5, 0.0f, -2.0f, 3, 0.0f},     // down
        {900, 0.0f, 3.0f, 900, 0.0f},  // past the maximum resets
        {1, -0.5f, -1.0f, 1, 0.0f},    // past the minimum resets
        {899, 0.0f, 5.0f, 900, 0.0f},  // clamped to the range
    };
    for (const auto& c : cases) {
        // Copied per case because ApplyStepperWheel updates the accumulator through its argument,
        // and the next case needs its own starting value.
        float accumulator = c.accumulator;
        EXPECT_EQ(ApplyStepperWheel(c.value, 1, 900, c.wheel, accumulator), c.expectedValue)
            << c.value << " " << c.wheel;
        EXPECT_FLOAT_EQ(accumulator, c.expectedAccumulator) << c.value << " " << c.wheel;
    }
}

TEST(ViewWidgetsTest, IconPlacementUsesTheDoubledSheetRectangleAndTheDisplaySize) {
    // The texture value only has to be non-zero: the empty view and the zero-width sheet below
    // both get no placement.
    const IconAtlasView sheet{reinterpret_cast<ImTextureID>(std::intptr_t{7}), 344, 312};
    const auto placement = PlaceIcon(sheet, Icon::LogoTile, ImVec2(100, 50), 2.0f);
    ASSERT_TRUE(placement);
    EXPECT_FLOAT_EQ(placement->min.x, 100 - 30 * 1.25f);  // 30 px shown, scaled 2 x 1.25, halved
    EXPECT_FLOAT_EQ(placement->max.y, 50 + 30 * 1.25f);
    EXPECT_FLOAT_EQ(placement->uvMin.x, 8.0f / 344);
    // The sprite rectangle is kept in sheet units and doubled into pixels before dividing by the
    // sheet size, so the bottom edge here is 2 × (88 + 64) = 304 of the 312 rows.
    EXPECT_FLOAT_EQ(placement->uvMax.y, 2.0f * (88 + 64) / 312);
    EXPECT_FALSE(PlaceIcon(IconAtlasView{}, Icon::Pin, ImVec2(0, 0), 1.0f));
    EXPECT_FALSE(PlaceIcon(IconAtlasView{sheet.texture, 0, 312}, Icon::Pin, ImVec2(0, 0), 1.0f));
}

class WidgetFrameTest : public ::testing::Test {
protected:
    ImGuiHarness harness;
    const ImVec4* palette = ThemePalette(ColorTheme::Dark);

    // The fixed position and size keep every item at the same screen place on every frame, which
    // the click, wheel and text-position checks depend on.
    void InWindow(const std::function<void()>& body) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("Widgets", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
    }
};

TEST_F(WidgetFrameTest, FitFontSizeShrinksOnlyWhatDoesNotFit) {
    harness.RunFrame([&] {
        ImFont* font = harness.Fonts().Pick(FontWeight::Regular, 16.0f);
        // Measured at 16 px so the limits below are exact fractions of the natural size: half the
        // width gives about 8 px and a quarter of the height about 4 px, so the size follows
        // whichever limit is tighter.
        const ImVec2 size = font->CalcTextSizeA(16.0f, FLT_MAX, 0.0f, "123.45");
        EXPECT_EQ(FitFontSize(font, 16.0f, size.x, size.y, "123.45"), 16.0f);
        EXPECT_NEAR(FitFontSize(font, 16.0f, size.x / 2, size.y, "123.45"), 8.0f, 0.01f);
        EXPECT_NEAR(FitFontSize(font, 16.0f, size.x, size.y / 4, "123.45"), 4.0f, 0.01f);
        EXPECT_EQ(FitFontSize(font, 16.0f, 0.1f, 0.1f, "123.45"), 1.0f);  // never below 1 px
        EXPECT_EQ(FitFontSize(font, 16.0f, 0.0f, 0.0f, ""), 16.0f);       // nothing to measure
    });
}

TEST_F(WidgetFrameTest, StepperButtonsAndWheelStayInsideTheRange) {
    std::int32_t value = 899;
    float accumulator = 0.0f;
    int changes = 0;
    // One closure serves every frame, click and wheel, so the value, accumulator and change count
    // persist across them.
    const auto draw = [&] {
        InWindow([&] {
            ImGui::SetCursorPos(ImVec2(20, 20));
            if (DrawNumberStepper("interval", value, 1, 900, accumulator, 168, palette, 1.0f)) {
                ++changes;
            }
        });
    };
    harness.RunFrame(draw);
    // Starting at 899, one click reaches the maximum 900 and reports exactly one change.
    ASSERT_TRUE(harness.Click("##increase", draw));
    EXPECT_EQ(value, 900);
    EXPECT_EQ(changes, 1);
    harness.RunFrame(draw);
    // At the maximum the increase button is drawn disabled, and a click on it no longer lands.
    EXPECT_TRUE(harness.Item("##increase")->disabled);
    EXPECT_FALSE(harness.Click("##increase", draw));

    // The wheel over the labelled stepper moves whole steps: -3 gives 897, and +10 from there is
    // clamped to 900 rather than refused, since it starts inside the range.
    ASSERT_TRUE(harness.Wheel("interval", -3.0f, draw));
    EXPECT_EQ(value, 897);
    ASSERT_TRUE(harness.Wheel("interval", 10.0f, draw));
    EXPECT_EQ(value, 900);
}

TEST_F(WidgetFrameTest, HeaderLabelCentresEachLineAndShrinksTheBlock) {
    // The wide cell is 200 px across with its centre at x = 200; the narrow cell is only 20 px
    // wide, too narrow for "Premarket" at the requested size.
    const ImRect wide(ImVec2(100, 100), ImVec2(300, 160));
    const ImRect narrow(ImVec2(100, 200), ImVec2(120, 260));
    harness.RunFrame([&] {
        InWindow([&] {
            const ViewFont font{&harness.Fonts(), FontWeight::Regular};
            DrawHeaderLabel(wide, 0xffffffff, "Previous\nClose", font, 12.0f, 14.0f);
            DrawHeaderLabel(narrow, 0xffffffff, "Premarket\nHigh", font, 12.0f, 14.0f);
        });
    });
    const auto previous = harness.FindText("Previous");
    const auto close = harness.FindText("Close");
    ASSERT_TRUE(previous && close);
    EXPECT_NEAR((previous->min.x + previous->max.x) / 2, 200.0f, 0.5f);
    EXPECT_NEAR((close->min.x + close->max.x) / 2, 200.0f, 0.5f);
    // The second line starts 14 px below the first, matching the last argument passed to
    // DrawHeaderLabel.
    EXPECT_NEAR(close->min.y - previous->min.y, 14.0f, 0.01f);
    const auto premarket = harness.FindText("Premarket");
    ASSERT_TRUE(premarket);
    // The text must fit within the 20 px cell and also start at or after its left edge.
    EXPECT_LE(premarket->max.x - premarket->min.x, 20.0f + 0.01f);  // shrunk to the cell width
    EXPECT_GE(premarket->min.x, 100.0f);
}

}  // namespace
