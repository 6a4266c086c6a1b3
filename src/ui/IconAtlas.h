#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <span>

#include "ui/IconSheet.h"
#include "ui/TextureFactory.h"

// One theme's icon sheet as a texture. Empty (no texture, zero size) until loaded.
class IconAtlas {
public:
    IconAtlas();
    ~IconAtlas();
    IconAtlas(IconAtlas&&) noexcept;
    IconAtlas& operator=(IconAtlas&&) noexcept;
    IconAtlas(const IconAtlas&) = delete;
    IconAtlas& operator=(const IconAtlas&) = delete;

    ImTextureID Texture() const;
    std::int32_t Width() const;
    std::int32_t Height() const;

    // Frees the texture and sets the size to 0.
    void Release();

private:
    friend bool LoadIconAtlas(IconAtlas& atlas, TextureFactory* factory, std::span<const std::uint8_t> png);
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

// Releases what the atlas held, decodes the PNG and uploads it. False (atlas empty) for a missing
// factory, empty or undecodable data, a size outside the limits or a failed upload.
bool LoadIconAtlas(IconAtlas& atlas, TextureFactory* factory, std::span<const std::uint8_t> png);
