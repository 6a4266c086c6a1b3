#pragma once

#include "ui/TextureFactory.h"

namespace vantora::platform::linux {

// RGBA8 textures on the current OpenGL context, sampled linearly and clamped at the edges.
class GlTextureFactory final : public TextureFactory {
public:
    std::uintptr_t CreateImmutableTexture(const RgbaImage& image) override;
    void DestroyTexture(std::uintptr_t texture) override;
};

}  // namespace vantora::platform::linux
