#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

// A 9-tap Gaussian folded into five bilinear taps: offsets in texel steps and their weights.
struct BlurTap {
    float offset;
    float weight;
};

inline constexpr std::array<BlurTap, 5> BlurTaps{{
    {0.0f, 0.2270270270f},
    {1.3846153846f, 0.3162162162f},
    {-1.3846153846f, 0.3162162162f},
    {3.2307692308f, 0.0702702703f},
    {-3.2307692308f, 0.0702702703f},
}};

struct BlurExtent {
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const BlurExtent&) const = default;
};

// The intermediate target: half the back buffer each way, at least one pixel.
inline constexpr BlurExtent HalfBlurExtent(BlurExtent full) {
    return {std::max<std::int32_t>(1, full.width / 2), std::max<std::int32_t>(1, full.height / 2)};
}

// A back buffer can be blurred when it has a size and is single-sampled (a sample count of 0
// is how OpenGL reports the single-sampled default framebuffer).
inline constexpr bool BlurSourceUsable(BlurExtent full, std::int32_t samples) {
    return full.width > 0 && full.height > 0 && samples <= 1;
}
