#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The two theme tables as 8-bit RGB; alpha is opaque in every entry. Kept free of Dear ImGui
// so the build-time icon generator paints with exactly these colours.

struct PaletteColourBytes {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

inline constexpr std::size_t ThemePaletteSize = 25;
using PaletteBytes = std::array<PaletteColourBytes, ThemePaletteSize>;

inline constexpr PaletteBytes DarkPaletteBytes{{
    {11, 16, 24},   {16, 23, 34},   {21, 30, 43},   {28, 39, 54},    {28, 39, 54},    {36, 50, 70},    {45, 59, 79},
    {17, 25, 35},   {43, 57, 75},   {64, 83, 106},  {103, 119, 141}, {244, 247, 251}, {184, 196, 214}, {130, 144, 165},
    {123, 63, 242}, {141, 91, 255}, {105, 44, 224}, {40, 32, 68},    {247, 251, 255}, {154, 119, 255}, {49, 209, 124},
    {255, 93, 103}, {72, 199, 255}, {255, 200, 61}, {255, 200, 61},
}};

inline constexpr PaletteBytes LightPaletteBytes{{
    {244, 246, 249}, {238, 242, 246}, {255, 255, 255}, {247, 249, 252}, {247, 249, 252},
    {233, 238, 245}, {222, 229, 238}, {255, 255, 255}, {199, 208, 220}, {152, 166, 184},
    {124, 138, 157}, {17, 24, 39},    {61, 73, 92},    {95, 111, 133},  {105, 53, 163},
    {122, 66, 181},  {84, 38, 129},   {240, 233, 248}, {255, 255, 255}, {105, 53, 163},
    {25, 130, 70},   {196, 45, 56},   {0, 126, 167},   {162, 111, 0},   {152, 102, 0},
}};

// Any theme value other than 0 (dark) selects the light table.
inline constexpr const PaletteBytes& ThemePaletteBytes(std::int32_t theme) {
    return theme == 0 ? DarkPaletteBytes : LightPaletteBytes;
}
