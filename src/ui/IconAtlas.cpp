/*
 * Wraps one uploaded texture of a decoded PNG sheet behind a private implementation, and remembers
 * the factory that created it so that the same factory destroys it. LoadIconAtlas is the only code
 * here that fills that state. It releases first, then decodes and uploads, and stores the factory,
 * handle and size only once both succeed. Moves hand the implementation over and give the source a
 * fresh empty one, so every object keeps a non-null implementation_ and frees only what it owns.
 */
#include "ui/IconAtlas.h"

#include <utility>

class IconAtlas::Implementation {
public:
    TextureFactory* factory = nullptr;
    std::uintptr_t texture = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    void Release() {
        // A handle of 0 means no texture, and without a factory nothing can destroy one; the
        // fields are reset either way, so Width and Height read 0 afterwards.
        if (texture != 0 && factory != nullptr) {
            factory->DestroyTexture(texture);
        }
        factory = nullptr;
        texture = 0;
        width = 0;
        height = 0;
    }
};

IconAtlas::IconAtlas() : implementation_(std::make_unique<Implementation>()) {}

IconAtlas::~IconAtlas() {
    if (implementation_) {
        implementation_->Release();
    }
}

// The source gets a new empty implementation rather than null, so its Texture, Release and
// destructor keep working after the move.
IconAtlas::IconAtlas(IconAtlas&& other) noexcept
    : implementation_(std::exchange(other.implementation_, std::make_unique<Implementation>())) {}

IconAtlas& IconAtlas::operator=(IconAtlas&& other) noexcept {
    if (this != &other) {
        // The old texture is freed before the swap, so the source ends up holding an empty
        // implementation rather than this object's former texture.
        implementation_->Release();
        std::swap(implementation_, other.implementation_);
    }
    return *this;
}

ImTextureID IconAtlas::Texture() const {
    return reinterpret_cast<ImTextureID>(implementation_->texture);
}
std::int32_t IconAtlas::Width() const {
    return implementation_->width;
}
std::int32_t IconAtlas::Height() const {
    return implementation_->height;
}
void IconAtlas::Release() {
    implementation_->Release();
}

bool LoadIconAtlas(IconAtlas& atlas, TextureFactory* factory, std::span<const std::uint8_t> png) {
    atlas.Release();
    if (factory == nullptr || png.empty()) {
        return false;
    }
    std::optional<RgbaImage> image = DecodePngImage(png);
    if (!image) {
        return false;
    }
    const std::uintptr_t texture = factory->CreateImmutableTexture(*image);
    if (texture == 0) {
        return false;
    }
    // The state is written only after decode and upload have both succeeded, so every failure path
    // above leaves the atlas as Release left it.
    IconAtlas::Implementation& state = *atlas.implementation_;
    state.factory = factory;
    state.texture = texture;
    state.width = image->width;
    state.height = image->height;
    return true;
}
