#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <imgui_internal.h>

#include "platform/linux/window/FontsFontconfig.h"
#include "support/TemporaryFolder.h"
#include "ui/Fonts.h"

namespace {

// A scale change whose fonts cannot be baked (the files went away, say) must leave the atlas the
// current frame draws with as it was, and not be tried again every frame.
TEST(ViewFontsRebuild, AFailedRebuildKeepsTheOldAtlas) {
    const auto located = LocateOpenSansFonts();
    ASSERT_TRUE(located);
    vantora::testing::TemporaryFolder folder;
    const FontFiles files{(folder.Path() / "regular.ttf").string(), (folder.Path() / "semibold.ttf").string()};
    std::filesystem::copy_file(located->regular, files.regular);
    std::filesystem::copy_file(located->semibold, files.semibold);

    ImFontAtlas atlas;
    ViewFonts fonts;
    ASSERT_TRUE(fonts.Build(atlas, files, 1.0f));
    ASSERT_EQ(fonts.RebuildIfScaleChanged(atlas, 1.5f), ViewFonts::Rebuild::Rebuilt);
    ImFont* before = fonts.At(FontWeight::Regular, DefaultFontSize);
    const float size = before->FontSize;

    std::filesystem::remove(files.semibold);
    EXPECT_EQ(fonts.RebuildIfScaleChanged(atlas, 2.0f), ViewFonts::Rebuild::Refused);
    EXPECT_EQ(fonts.At(FontWeight::Regular, DefaultFontSize), before);
    EXPECT_EQ(atlas.Fonts.Size, 2 * static_cast<int>(std::size(ViewFontSizes)));
    EXPECT_TRUE(atlas.IsBuilt());
    EXPECT_FLOAT_EQ(before->FontSize, size);
    EXPECT_EQ(fonts.RebuildIfScaleChanged(atlas, 2.0f), ViewFonts::Rebuild::Unchanged);

    // Once the files are back, another scale bakes again.
    std::filesystem::copy_file(located->semibold, files.semibold);
    EXPECT_EQ(fonts.RebuildIfScaleChanged(atlas, 1.25f), ViewFonts::Rebuild::Rebuilt);
}

// System messages (GLib's, the keyring's) quote and punctuate with General Punctuation; a glyph the
// atlas lacks is drawn as "?". Every face the views draw with holds them, the few Open Sans lacks
// (the hyphens, the figure dash, the reversed quote) drawn as their nearest kin.
TEST(ViewFontsGlyphs, EveryFaceDrawsThePunctuationOfSystemMessages) {
    const auto located = LocateOpenSansFonts();
    ASSERT_TRUE(located);
    ImFontAtlas atlas;
    ViewFonts fonts;
    ASSERT_TRUE(fonts.Build(atlas, *located, 1.25f));
    // Dashes, single and double quotes, daggers, the bullet, the ellipsis, per mille, primes and angle quotes.
    std::vector<ImWchar> punctuation = {0x2022, 0x2026, 0x2030, 0x2032, 0x2033, 0x2039, 0x203A};
    for (ImWchar c = 0x2010; c <= 0x2015; ++c) {
        punctuation.push_back(c);
    }
    for (ImWchar c = 0x2018; c <= 0x2021; ++c) {
        punctuation.push_back(c);
    }
    // As the status bar showed it: "Failed to execute child process ?dbus-launch?".
    const char* message = "Failed to execute child process \u201Cdbus-launch\u201D (No such file or directory)";
    for (const char* p = message; *p != 0;) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, nullptr);
        punctuation.push_back(static_cast<ImWchar>(c));
    }
    for (const FontWeight weight : {FontWeight::Regular, FontWeight::Semibold}) {
        for (const float size : ViewFontSizes) {
            const ImFont* face = fonts.At(weight, size);
            ASSERT_NE(face, nullptr);
            for (const ImWchar c : punctuation) {
                EXPECT_NE(face->FindGlyphNoFallback(c), nullptr)
                    << std::hex << "U+" << static_cast<int>(c) << " at " << std::dec << size << " px";
            }
        }
    }
}

}  // namespace
