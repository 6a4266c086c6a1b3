/*
 * Runs the built program under an X server through scripts/screenshot.sh with a settings file
 * written for each test, decodes the PNG it saves and checks the picture by counting pixels near
 * palette colours. Take writes the settings into a temporary config folder, so each test chooses
 * theme, view mode and consent state, and Accepted builds settings that are past the disclosures.
 * The checks are about minimum counts and shares of the picture, not exact layout. SetUp skips
 * each test when DISPLAY is unset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/SettingsFile.h"
#include "support/TemporaryFolder.h"
#include "ui/IconSheet.h"
#include "ui/ThemePaletteTable.h"

namespace {

// Palette indexes the pictures are checked against.
constexpr std::size_t WindowBackground = 0;
constexpr std::size_t PrimaryText = 11;
constexpr std::size_t ModalPanel = 2;
constexpr std::size_t Positive = 20;
constexpr std::size_t Negative = 21;

// Wraps a decoded RGBA image, four bytes per pixel.
struct Picture {
    RgbaImage image;

    // Compares red, green and blue only and ignores alpha; a pixel counts when every channel is
    // within tolerance, so tolerance 0 needs an exact match. Example: for colour (30,30,30) and
    // tolerance 2, a pixel (31,29,32) counts and (33,30,30) does not.
    std::size_t CountNear(PaletteColourBytes colour, int tolerance) const {
        std::size_t count = 0;
        // The i + 3 bound stops at the last whole pixel, so a trailing partial pixel is ignored
        // and an empty image counts 0.
        for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
            if (std::abs(image.pixels[i] - colour.r) <= tolerance &&
                std::abs(image.pixels[i + 1] - colour.g) <= tolerance &&
                std::abs(image.pixels[i + 2] - colour.b) <= tolerance) {
                ++count;
            }
        }
        return count;
    }
    // Integer division drops a trailing partial pixel, the same pixels CountNear visits.
    std::size_t PixelCount() const { return image.pixels.size() / 4; }
};

class ScreenshotTest : public ::testing::Test {
protected:
    // Skips instead of failing, because the script needs an X server to show the window.
    void SetUp() override {
        if (getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X server (scripts/test-env.sh)";
        }
    }

    // Writes the settings, runs scripts/screenshot.sh and decodes the picture, which stays in the
    // build folder for a person to look at.
    Picture Take(const std::string& name, const ApplicationSettings& settings, const std::string& fixtureSymbols) {
        // The settings go under the temporary folder, which the script is given as its first
        // argument.
        const auto settingsPath = config.Path() / "Vantora" / "VantoraTicker" / "settings.v1";
        std::filesystem::create_directories(settingsPath.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, before the
        // script runs.
        std::ofstream(settingsPath) << SettingsText(settings);
        const std::string output = std::string(VANTORA_SCREENSHOT_FOLDER) + "/" + name + ".png";
        // Arguments in order: config folder, output picture, 1, program path; single quotes keep
        // spaces in paths together.
        std::string command = std::string("bash ") + VANTORA_SOURCE_FOLDER + "/scripts/screenshot.sh '" +
                              config.Path().string() + "' '" + output + "' 1 '" + VANTORA_TEST_PROGRAM + "'";
        // An empty symbol list adds no --fixture-quotes option.
        if (!fixtureSymbols.empty()) {
            command += " --fixture-quotes " + fixtureSymbols;
        }
        // The script's output is discarded; a nonzero exit is recorded but the picture is still
        // read, so a missing file also shows up as a failed decode.
        EXPECT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
        std::ifstream in(output, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto decoded = DecodePngImage(bytes);
        EXPECT_TRUE(decoded) << output;
        // An undecodable file gives an empty image, whose PixelCount of 0 stops each test at its
        // ASSERT_GT.
        return Picture{decoded ? std::move(*decoded) : RgbaImage{}};
    }

    // Both consent flags and the current disclosure version mark the disclosures as accepted; the
    // last test uses default settings to see the modal instead.
    static ApplicationSettings Accepted(ColorTheme theme) {
        ApplicationSettings settings;
        settings.consentFlag1 = settings.consentFlag2 = true;
        settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
        settings.theme = theme;
        return settings;
    }

    // A fresh folder per test; Take writes the settings under it.
    vantora::testing::TemporaryFolder config;
};

TEST_F(ScreenshotTest, FullViewWithQuotesInBothThemes) {
    for (const ColorTheme theme : {ColorTheme::Dark, ColorTheme::Light}) {
        // The theme's enum value indexes the palette table.
        const auto& palette = ThemePaletteBytes(static_cast<std::int32_t>(theme));
        const Picture picture =
            Take(theme == ColorTheme::Dark ? "full-dark" : "full-light", Accepted(theme), "AAPL,MSFT,NVDA,TSLA");
        ASSERT_GT(picture.PixelCount(), 0u);
        // Mostly the window background of the theme, with its text, and both net-change colours
        // from the fixture's up and down quotes.
        EXPECT_GT(picture.CountNear(palette[WindowBackground], 2), picture.PixelCount() / 8);
        EXPECT_GT(picture.CountNear(palette[PrimaryText], 10), 500u);
        EXPECT_GT(picture.CountNear(palette[Positive], 12), 60u);
        EXPECT_GT(picture.CountNear(palette[Negative], 12), 60u);
    }
}

TEST_F(ScreenshotTest, StripViewIsOneRow) {
    ApplicationSettings settings = Accepted(ColorTheme::Dark);
    settings.viewMode = ViewMode::Strip;
    const Picture picture = Take("strip-dark", settings, "AAPL");
    ASSERT_GT(picture.PixelCount(), 0u);
    // 960 x 128 at 96 DPI, scaled by the default 125 % interface scale.
    EXPECT_EQ(picture.image.height, 160);
    // Only a lower bound on the width, so a wider strip still passes.
    EXPECT_GE(picture.image.width, 1200);
    EXPECT_GT(picture.CountNear(DarkPaletteBytes[PrimaryText], 10), 100u);
}

TEST_F(ScreenshotTest, DisclosuresModalBeforeAcceptance) {
    // Default settings carry no consent, so the disclosures modal shows; the empty string passes
    // no fixture quotes.
    const Picture picture = Take("disclosures-dark", ApplicationSettings{}, "");
    ASSERT_GT(picture.PixelCount(), 0u);
    EXPECT_GT(picture.CountNear(DarkPaletteBytes[PrimaryText], 10), 800u);
    // The modal's panel covers much of the window; the views behind it are blurred and dimmed,
    // so the plain window background hardly shows.
    EXPECT_GT(picture.CountNear(DarkPaletteBytes[ModalPanel], 3), picture.PixelCount() / 4);
    // Tolerance 0 counts only exact background pixels, so dimmed or blurred ones do not count.
    EXPECT_LT(picture.CountNear(DarkPaletteBytes[WindowBackground], 0), picture.PixelCount() / 4);
}

}  // namespace
