#include "ui/Fonts.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace {

constexpr std::size_t SizeCount = std::size(ViewFontSizes);

// Basic Latin and Latin-1, plus the em dash of empty cells and the ellipsis of cut texts.
const ImWchar GlyphRanges[] = {0x0020, 0x00FF, 0x2014, 0x2014, 0x2026, 0x2026, 0};

std::size_t WeightIndex(FontWeight weight) {
    return weight == FontWeight::Semibold ? 1 : 0;
}

}  // namespace

class ViewFonts::Implementation {
public:
    FontFiles files;
    float scale = 0.0f;
    bool built = false;
    std::array<std::array<ImFont*, SizeCount>, 2> faces{};
};

ViewFonts::ViewFonts() : implementation_(std::make_unique<Implementation>()) {}
ViewFonts::~ViewFonts() = default;

bool ViewFonts::Build(ImFontAtlas& atlas, const FontFiles& files, float scale) {
    auto& state = *implementation_;
    state.built = false;
    state.faces = {};
    state.files = files;
    state.scale = scale;
    atlas.Clear();
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        return false;
    }
    const std::string* paths[2] = {&state.files.regular, &state.files.semibold};
    for (std::size_t weight = 0; weight < 2; ++weight) {
        for (std::size_t i = 0; i < SizeCount; ++i) {
            ImFontConfig config;
            config.OversampleH = 2;
            config.OversampleV = 1;
            ImFont* font = atlas.AddFontFromFileTTF(paths[weight]->c_str(), std::round(ViewFontSizes[i] * scale),
                                                    &config, GlyphRanges);
            if (font == nullptr) {
                atlas.Clear();
                state.faces = {};
                return false;
            }
            state.faces[weight][i] = font;
        }
    }
    if (!atlas.Build()) {
        atlas.Clear();
        state.faces = {};
        return false;
    }
    if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().Fonts == &atlas) {
        ImGui::GetIO().FontDefault = At(FontWeight::Regular, DefaultFontSize);
    }
    state.built = true;
    return true;
}

bool ViewFonts::RebuildIfScaleChanged(ImFontAtlas& atlas, float scale) {
    auto& state = *implementation_;
    if (!(scale > 0.0f) || !std::isfinite(scale) || (state.built && std::fabs(scale - state.scale) < 0.001f)) {
        return false;
    }
    const FontFiles files = state.files;
    Build(atlas, files, scale);
    return true;
}

ImFont* ViewFonts::Pick(FontWeight weight, float pixelSize) const {
    const auto& faces = implementation_->faces[WeightIndex(weight)];
    ImFont* chosen = nullptr;
    for (ImFont* font : faces) {
        if (font == nullptr) {
            return nullptr;
        }
        chosen = font;
        if (font->FontSize >= pixelSize) {
            break;
        }
    }
    return chosen;
}

ImFont* ViewFonts::At(FontWeight weight, float unscaledSize) const {
    const auto& faces = implementation_->faces[WeightIndex(weight)];
    for (std::size_t i = 0; i < SizeCount; ++i) {
        if (ViewFontSizes[i] >= unscaledSize) {
            return faces[i];
        }
    }
    return faces[SizeCount - 1];
}
