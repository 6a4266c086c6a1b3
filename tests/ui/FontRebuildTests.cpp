#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
