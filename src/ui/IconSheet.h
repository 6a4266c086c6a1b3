#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// An 8-bit RGBA picture, rows top to bottom, width * 4 bytes per row.
struct RgbaImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

inline constexpr std::int32_t MaxIconImageExtent = 16384;

// Width and height 1..16384 whose RGBA byte count fits in 32 bits.
bool IconImageSizeAllowed(std::int64_t width, std::int64_t height);

// Decodes a PNG held in memory into RGBA; nothing when the data is not an image or its size is not
// allowed. The size is checked from the header before anything is decoded.
std::optional<RgbaImage> DecodePngImage(std::span<const std::uint8_t> png);
