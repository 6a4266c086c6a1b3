#pragma once

#include <cstdint>
#include <span>

// PNG images drawn at build time and linked into the program.
std::span<const std::uint8_t> DarkIconSheetPng();    // 344 x 312 icon sheet for the dark theme
std::span<const std::uint8_t> LightIconSheetPng();   // the same cells for the light theme
std::span<const std::uint8_t> ApplicationIconPng();  // 256 x 256 window and desktop icon
