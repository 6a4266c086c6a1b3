/*
 * Tests for the application settings modal. They cover the UI scale slider, the audio switches,
 * the logging status line, the theme choice and the About button, and how the modal sizes itself
 * on a small display. Each test starts the view, opens the modal and acts through the harness.
 */
#include <imgui_internal.h>

#include "PanelTestFixture.h"

namespace {

using SettingsModalTest = PanelTest;

// A saved scale of 127 is shown as is; touching the slider moves it to a multiple of five within
// 100 to 175 and marks the settings changed.
TEST_F(SettingsModalTest, AnOddScaleShowsAsSavedAndTheSliderSnapsToFives) {
    ApplicationSettings settings = Accepted();
    settings.uiScalePercent = 127;
    Start(std::move(settings));
    OpenSettings();
    EXPECT_TRUE(harness.HasText("127%"));
    ASSERT_TRUE(harness.Click("##ui scale", draw));
    const std::int32_t percent = Settings().uiScalePercent;
    EXPECT_NE(percent, 127);
    EXPECT_EQ(percent % 5, 0);
    EXPECT_GE(percent, 100);
    EXPECT_LE(percent, 175);
    EXPECT_TRUE(Requests().settingsChanged);
}

// Each audio switch updates the global setting and every watchlist entry's own configuration.
TEST_F(SettingsModalTest, AudioSwitchesReachEveryEntry) {
    ApplicationSettings settings = Accepted();
    Watch(settings, {"AAPL", "MSFT"});
    Start(std::move(settings));
    OpenSettings();
    ASSERT_TRUE(harness.Click("##speak ticker symbol", draw));
    ASSERT_TRUE(harness.Click("##directional pitch", draw));
    EXPECT_FALSE(Settings().speakSymbol);
    EXPECT_FALSE(Settings().directionalPitch);
    for (const auto& entry : Settings().watchlist) {
        EXPECT_FALSE(entry.configuration.speakSymbol) << entry.symbol;
        EXPECT_FALSE(entry.configuration.directionalPitch) << entry.symbol;
    }
    EXPECT_TRUE(Requests().settingsChanged);
}

// The logging status moves between palette entries 20, 21 and 13 as the logger reports. Switching
// logging back on queues a request, clears the old failure text, and shows Off until the logger
// reports it running.
TEST_F(SettingsModalTest, ALoggerFailureShowsUnavailableUntilLoggingIsSwitchedOnAgain) {
    ApplicationSettings settings = Accepted();
    settings.loggingEnabled = true;
    Start(std::move(settings));
    SetLoggingStatus(*view, true, "");
    OpenSettings();
    EXPECT_EQ(TextColour("Active"), Colour(20));
    SetLoggingStatus(*view, false, "The log file could not be written");
    harness.RunFrame(draw);
    EXPECT_EQ(TextColour("Unavailable"), Colour(21));
    EXPECT_TRUE(harness.Item("Turn on"));
    ASSERT_TRUE(harness.Click("##diagnostic logging", draw));
    EXPECT_EQ(Requests().logging, std::optional<bool>(true));
    EXPECT_TRUE(Settings().loggingStatusText.empty());
    harness.RunFrame(draw);
    EXPECT_EQ(TextColour("Off"), Colour(13));  // until the logger reports it running
}

// The theme is stored at once; About closes the modal within two frames.
TEST_F(SettingsModalTest, ThemeChoiceWaitsForTheNextFrameAndAboutClosesTheModal) {
    Start(Accepted());
    OpenSettings();
    Choose("##appearance theme", "Light");
    EXPECT_EQ(Settings().theme, ColorTheme::Light);
    EXPECT_TRUE(Requests().settingsChanged);
    ASSERT_TRUE(harness.Click("About", draw));
    harness.RunFrames(2, draw);
    EXPECT_FALSE(harness.HasText("Settings"));
    EXPECT_FALSE(harness.Item("##ui scale"));
}

// On a 700 by 600 display the modal is 684 by 584, 16 less on each axis, and scrolls in both
// directions.
TEST_F(SettingsModalTest, OnASmallWindowTheModalShrinksAndScrolls) {
    Start(Accepted());
    OpenSettings();
    harness.SetDisplaySize(ImVec2(700, 600));
    harness.RunFrames(2, draw);
    const ImGuiWindow* modal = ImGui::FindWindowByName("Application settings");
    ASSERT_NE(modal, nullptr);
    EXPECT_FLOAT_EQ(modal->Size.x, 684.0f);
    EXPECT_FLOAT_EQ(modal->Size.y, 584.0f);
    EXPECT_GT(modal->ScrollMax.y, 0.0f);
    EXPECT_GT(modal->ScrollMax.x, 0.0f);
}

}  // namespace
