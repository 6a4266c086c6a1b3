/*
 * Decodes PNG data held in memory into an owned RGBA buffer with stb_image. The header is read
 * first, so an oversized picture is refused before pixel memory is allocated. The decoded buffer
 * is held with a deleter that calls stbi_image_free, so it is freed on every return path after its
 * pixels are copied into the vector.
 */
#include "ui/IconSheet.h"

#include <stb_image.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

struct StbImageDeleter {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

}  // namespace

bool IconImageSizeAllowed(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 || width > MaxIconImageExtent || height > MaxIconImageExtent) {
        return false;
    }
    // The product is taken in 64 bits so it cannot overflow. At 16384 by 16384 it comes to
    // 1,073,741,824 bytes, which is within the 32-bit limit.
    return width * 4 * height <= static_cast<std::int64_t>(UINT32_MAX);
}

std::optional<RgbaImage> DecodePngImage(std::span<const std::uint8_t> png) {
    // stb_image takes an int length, so a larger span is refused here rather than being truncated
    // by the cast below.
    if (png.empty() || png.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const auto length = static_cast<int>(png.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(png.data(), length, &width, &height, &channels) == 0 ||
        !IconImageSizeAllowed(width, height)) {
        return std::nullopt;
    }
    std::unique_ptr<stbi_uc, StbImageDeleter> decoded(
        stbi_load_from_memory(png.data(), length, &width, &height, &channels, STBI_rgb_alpha));
    // The size is checked again on the dimensions the full decode reports, since those are the
    // ones used for the copy.
    if (!decoded || !IconImageSizeAllowed(width, height)) {
        return std::nullopt;
    }
    RgbaImage image;
    image.width = width;
    image.height = height;
    // STBI_rgb_alpha makes the decoder return 4 bytes per pixel whatever channel count the file
    // has. The sizes are multiplied as size_t, so the byte count matches the buffer stb_image
    // returned.
    image.pixels.resize(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
    std::memcpy(image.pixels.data(), decoded.get(), image.pixels.size());
    return image;
}
