#pragma once

#include <cstdint>

#include "ui/IconSheet.h"

// The renderer's side of an icon atlas: makes and frees immutable RGBA textures.
class TextureFactory {
public:
    virtual ~TextureFactory() = default;
    // A non-zero handle, or 0 when the texture could not be created.
    virtual std::uintptr_t CreateImmutableTexture(const RgbaImage& image) = 0;
    virtual void DestroyTexture(std::uintptr_t texture) = 0;
};
