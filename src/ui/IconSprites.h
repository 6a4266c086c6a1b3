#pragma once

#include <array>
#include <cstdint>

// Where each icon sits on a theme's icon sheet. Rectangles are in units of two sheet pixels
// (the sheets are drawn at twice the resolution); display sizes are pixels before scaling.
struct IconSprite {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
    float displayWidth;
    float displayHeight;
};

inline constexpr std::int32_t IconSheetWidth = 344;
inline constexpr std::int32_t IconSheetHeight = 312;
inline constexpr std::int32_t IconSheetPixelsPerUnit = 2;

enum class Icon : std::int32_t {
    Pin = 0,
    Info = 1,
    SpeakerMuted = 2,
    Sun = 3,
    Gear = 4,
    MarketChart = 5,
    SpokenValues = 6,
    SpeakerOn = 7,
    Clock = 8,
    Ear = 9,
    SpeakerMutedPill = 10,
    Shield = 11,
    LogoTile = 12,
};

inline constexpr std::array<IconSprite, 13> IconSprites{{
    {116, 4, 24, 24, 14.0f, 14.0f},
    {144, 4, 24, 24, 20.0f, 20.0f},
    {32, 32, 24, 24, 17.0f, 17.0f},
    {60, 32, 24, 24, 13.0f, 13.0f},
    {88, 32, 24, 24, 14.0f, 14.0f},
    {116, 32, 24, 24, 18.0f, 18.0f},
    {144, 32, 24, 24, 18.0f, 18.0f},
    {4, 60, 24, 24, 16.0f, 16.0f},
    {32, 60, 24, 24, 16.0f, 16.0f},
    {60, 60, 24, 24, 27.0f, 19.0f},
    {32, 32, 24, 24, 16.0f, 16.0f},
    {88, 60, 24, 24, 22.0f, 22.0f},
    {4, 88, 64, 64, 30.0f, 30.0f},
}};

inline constexpr const IconSprite& SpriteOf(Icon icon) {
    return IconSprites[static_cast<std::size_t>(icon)];
}
