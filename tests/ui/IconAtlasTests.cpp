/*
 * Tests the embedded icon sheets, the limits of PNG decoding and the texture lifecycle of
 * IconAtlas. The sheet test walks every sprite cell of each theme's sheet pixel by pixel against
 * that theme's palette, then scans the whole sheet for pixels outside all cells. The atlas tests
 * use a factory that logs each create and destroy as text, so the order of texture calls can be
 * compared as a list of strings.
 */
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <array>
#include <map>
#include <tuple>
#include <vector>

#include "EmbeddedImages.h"
#include "ui/IconAtlas.h"
#include "ui/IconSheet.h"
#include "ui/IconSprites.h"
#include "ui/ThemePaletteTable.h"

namespace {

// Write callback for stb's PNG encoder: context is the output vector, and each chunk handed over
// is appended in order.
void Append(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

std::vector<std::uint8_t> EncodePng(int width, int height) {
    // Every channel, alpha included, is 0x80, so the image is a flat half-transparent grey; only
    // its size matters to the tests.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0x80);
    std::vector<std::uint8_t> png;
    stbi_write_png_to_func(Append, &png, width, height, 4, pixels.data(), width * 4);
    return png;
}

struct PixelRect {
    int left;
    int top;
    int width;
    int height;
};

PixelRect CellPixels(const IconSprite& sprite) {
    return {sprite.x * IconSheetPixelsPerUnit, sprite.y * IconSheetPixelsPerUnit, sprite.width * IconSheetPixelsPerUnit,
            sprite.height * IconSheetPixelsPerUnit};
}

const std::uint8_t* PixelAt(const RgbaImage& image, int x, int y) {
    // Row-major RGBA: pixel (x, y) starts at (y * width + x) * 4, with the cast making the product
    // size_t arithmetic rather than int.
    return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

bool InsideAnyCell(int x, int y) {
    for (const IconSprite& sprite : IconSprites) {
        const PixelRect cell = CellPixels(sprite);
        if (x >= cell.left && x < cell.left + cell.width && y >= cell.top && y < cell.top + cell.height) {
            return true;
        }
    }
    return false;
}

// The palette entries each icon is painted in.
const std::array<std::vector<int>, 13> IconColours{{
    {12},
    {12},
    {21},
    {12},
    {12},
    {22},
    {22},
    {15},
    {22},
    {23},
    {21},
    {20},
    {14, 18},
}};

// Parameter 0 selects the dark sheet and any other value the light one; ThemePaletteBytes gets the
// same number.
class IconSheetTest : public testing::TestWithParam<int> {};

TEST_P(IconSheetTest, EveryCellIsDrawnInTheThemeColoursAndNothingLiesOutside) {
    const int theme = GetParam();
    const std::optional<RgbaImage> sheet = DecodePngImage(theme == 0 ? DarkIconSheetPng() : LightIconSheetPng());
    ASSERT_TRUE(sheet.has_value());
    ASSERT_EQ(sheet->width, IconSheetWidth);
    ASSERT_EQ(sheet->height, IconSheetHeight);
    const PaletteBytes& palette = ThemePaletteBytes(theme);

    for (std::size_t icon = 0; icon < IconSprites.size(); ++icon) {
        SCOPED_TRACE(testing::Message() << "icon " << icon);
        const PixelRect cell = CellPixels(IconSprites[icon]);
        ASSERT_LE(cell.left + cell.width, sheet->width);
        ASSERT_LE(cell.top + cell.height, sheet->height);
        // Each of the icon's palette colours starts at a count of zero; opaque pixels of exactly
        // that RGB raise it.
        std::map<std::tuple<int, int, int>, int> painted;
        for (int entry : IconColours[icon]) {
            painted[{palette[entry].r, palette[entry].g, palette[entry].b}] = 0;
        }
        int opaque = 0;
        for (int y = cell.top; y < cell.top + cell.height; ++y) {
            for (int x = cell.left; x < cell.left + cell.width; ++x) {
                const std::uint8_t* pixel = PixelAt(*sheet, x, y);
                // The outermost one-pixel ring of each cell is padding and must have alpha 0.
                const bool edge = x == cell.left || y == cell.top || x == cell.left + cell.width - 1 ||
                                  y == cell.top + cell.height - 1;
                if (edge) {
                    EXPECT_EQ(pixel[3], 0) << "padding at " << x << "," << y;
                }
                // Only fully opaque pixels are checked for colour; partly transparent pixels may
                // hold any RGB.
                if (pixel[3] == 255) {
                    ++opaque;
                    const auto colour = painted.find({pixel[0], pixel[1], pixel[2]});
                    if (colour != painted.end()) {
                        ++colour->second;
                    } else {
                        // Only where two colours of a picture meet may they blend.
                        EXPECT_GT(painted.size(), 1u) << "colour at " << x << "," << y;
                    }
                }
            }
        }
        for (const auto& [colour, count] : painted) {
            // Each listed colour must cover more than 40 opaque pixels, so a colour present in
            // only a few pixels does not pass.
            EXPECT_GT(count, 40);
        }
        // At least a twentieth of the cell must be opaque: for a 24 by 24 pixel cell, 576 / 20
        // gives 28, so 29 or more.
        EXPECT_GT(opaque, cell.width * cell.height / 20);
    }
    // Any pixel with nonzero alpha outside every cell counts as stray; the expected count is zero.
    int stray = 0;
    for (int y = 0; y < sheet->height; ++y) {
        for (int x = 0; x < sheet->width; ++x) {
            stray += !InsideAnyCell(x, y) && PixelAt(*sheet, x, y)[3] != 0;
        }
    }
    EXPECT_EQ(stray, 0);
}

INSTANTIATE_TEST_SUITE_P(Themes, IconSheetTest, testing::Values(0, 1));

TEST(IconSheet, ApplicationIconDecodes) {
    const std::optional<RgbaImage> icon = DecodePngImage(ApplicationIconPng());
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);
}

TEST(IconSheet, DecodingRejectsNonImagesAndOversizedImages) {
    const std::vector<std::uint8_t> text{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(DecodePngImage(text));
    EXPECT_FALSE(DecodePngImage({}));
    std::vector<std::uint8_t> truncated = EncodePng(8, 8);
    // Cutting a valid 8 by 8 PNG in half must fail rather than yield a partial image.
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(DecodePngImage(truncated));

    // 16384 is the largest side accepted in either direction; one pixel more is refused even when
    // the other side is 1.
    EXPECT_FALSE(DecodePngImage(EncodePng(16385, 1)));
    EXPECT_FALSE(DecodePngImage(EncodePng(1, 16385)));
    const std::optional<RgbaImage> widest = DecodePngImage(EncodePng(16384, 1));
    ASSERT_TRUE(widest.has_value());
    EXPECT_EQ(widest->pixels.size(), 16384u * 4u);
    EXPECT_TRUE(IconImageSizeAllowed(16384, 16384));
    EXPECT_FALSE(IconImageSizeAllowed(0, 10));
}

// Stands in for the renderer: logs each create and destroy as text and hands out handles 1, 2, 3
// in turn, or 0 while fail is set.
class RecordingTextureFactory final : public TextureFactory {
public:
    std::uintptr_t CreateImmutableTexture(const RgbaImage& image) override {
        events.push_back("create " + std::to_string(image.width) + "x" + std::to_string(image.height));
        return fail ? 0 : ++next;
    }
    void DestroyTexture(std::uintptr_t texture) override { events.push_back("destroy " + std::to_string(texture)); }

    std::vector<std::string> events;
    std::uintptr_t next = 0;
    bool fail = false;
};

TEST(IconAtlas, LoadReleasesTheOldTextureFirst) {
    RecordingTextureFactory factory;
    {
        IconAtlas atlas;
        EXPECT_EQ(atlas.Width(), 0);
        ASSERT_TRUE(LoadIconAtlas(atlas, &factory, DarkIconSheetPng()));
        EXPECT_EQ(atlas.Texture(), reinterpret_cast<ImTextureID>(1));
        EXPECT_EQ(atlas.Width(), 344);
        EXPECT_EQ(atlas.Height(), 312);
        // Reloading into the same atlas destroys handle 1 before creating handle 2, and leaving
        // the scope destroys handle 2, as the expected log shows.
        ASSERT_TRUE(LoadIconAtlas(atlas, &factory, LightIconSheetPng()));
        EXPECT_EQ(atlas.Texture(), reinterpret_cast<ImTextureID>(2));
    }
    EXPECT_EQ(factory.events, (std::vector<std::string>{"create 344x312", "destroy 1", "create 344x312", "destroy 2"}));
}

TEST(IconAtlas, FailuresLeaveTheAtlasEmpty) {
    RecordingTextureFactory factory;
    IconAtlas atlas;
    ASSERT_TRUE(LoadIconAtlas(atlas, &factory, DarkIconSheetPng()));
    const std::vector<std::uint8_t> text{'x', 'y', 'z'};
    // Bytes that don't decode still release the texture held from the previous load and leave the
    // atlas with no texture and zero size.
    EXPECT_FALSE(LoadIconAtlas(atlas, &factory, text));
    EXPECT_EQ(atlas.Texture(), nullptr);
    EXPECT_EQ(atlas.Width(), 0);
    EXPECT_EQ(atlas.Height(), 0);
    EXPECT_EQ(factory.events.back(), "destroy 1");

    // A null factory or empty bytes fail without any factory call; only the failing create below
    // adds to the log.
    EXPECT_FALSE(LoadIconAtlas(atlas, nullptr, DarkIconSheetPng()));
    EXPECT_FALSE(LoadIconAtlas(atlas, &factory, {}));
    factory.fail = true;
    EXPECT_FALSE(LoadIconAtlas(atlas, &factory, DarkIconSheetPng()));
    EXPECT_EQ(atlas.Width(), 0);
    // Three entries: create and destroy of handle 1, then the refused create that returned 0, with
    // no destroy for it.
    EXPECT_EQ(factory.events.size(), 3u);
}

}  // namespace
