#include "ui/Fonts.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::size_t SizeCount = std::size(ViewFontSizes);

// Basic Latin and Latin-1, and General Punctuation: the em dash of empty cells, the ellipsis of cut
// texts, and the quotes and dashes of system messages.
const ImWchar GlyphRanges[] = {0x0020, 0x00FF, 0x2010, 0x205E, 0};

// Punctuation Open Sans lacks, drawn as its nearest kin rather than as "?".
struct Kin {
    ImWchar missing;
    ImWchar drawnAs;
};
constexpr Kin PunctuationKin[] = {
    {0x2010, u'-'},    // hyphen
    {0x2011, u'-'},    // non-breaking hyphen
    {0x2012, 0x2013},  // figure dash: en dash
    {0x201F, 0x201C},  // double high-reversed-9 quote: left double quote
};

void DrawMissingPunctuationAsKin(ImFont& font) {
    for (const Kin& kin : PunctuationKin) {
        if (font.FindGlyphNoFallback(kin.missing) == nullptr && font.FindGlyphNoFallback(kin.drawnAs) != nullptr) {
            font.AddRemapChar(kin.missing, kin.drawnAs);
        }
    }
}

// The whole file, or nothing; Dear ImGui's own loader asserts on a missing file.
std::vector<char> ReadFontFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        bytes.clear();
    }
    return bytes;
}

std::size_t WeightIndex(FontWeight weight) {
    return weight == FontWeight::Semibold ? 1 : 0;
}

}  // namespace

class ViewFonts::Implementation {
public:
    FontFiles files;
    float scale = 0.0f;
    float refusedScale = 0.0f;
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
        const std::vector<char> bytes = ReadFontFile(*paths[weight]);
        if (bytes.empty()) {
            atlas.Clear();
            state.faces = {};
            return false;
        }
        for (std::size_t i = 0; i < SizeCount; ++i) {
            ImFontConfig config;
            config.OversampleH = 2;
            config.OversampleV = 1;
            // The atlas owns and frees each copy.
            void* data = IM_ALLOC(bytes.size());
            std::memcpy(data, bytes.data(), bytes.size());
            ImFont* font = atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()),
                                                      std::round(ViewFontSizes[i] * scale), &config, GlyphRanges);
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
    for (auto& faces : state.faces) {
        for (ImFont* font : faces) {
            DrawMissingPunctuationAsKin(*font);
        }
    }
    if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().Fonts == &atlas) {
        ImGui::GetIO().FontDefault = At(FontWeight::Regular, DefaultFontSize);
    }
    state.built = true;
    return true;
}

ViewFonts::Rebuild ViewFonts::RebuildIfScaleChanged(ImFontAtlas& atlas, float scale) {
    auto& state = *implementation_;
    if (!(scale > 0.0f) || !std::isfinite(scale) || (state.built && std::fabs(scale - state.scale) < 0.001f) ||
        std::fabs(scale - state.refusedScale) < 0.001f) {
        return Rebuild::Unchanged;
    }
    const FontFiles files = state.files;
    const float oldScale = state.scale;
    const bool wasBuilt = state.built;
    if (wasBuilt) {
        // Baked aside first: clearing the atlas frees the fonts the next frame would draw with.
        ViewFonts trial;
        ImFontAtlas trialAtlas;
        if (!trial.Build(trialAtlas, files, scale)) {
            state.refusedScale = scale;
            return Rebuild::Refused;
        }
    }
    if (Build(atlas, files, scale)) {
        state.refusedScale = 0.0f;
        return Rebuild::Rebuilt;
    }
    // The files changed between the two builds: back to the old scale if it still bakes.
    if (wasBuilt && Build(atlas, files, oldScale)) {
        state.refusedScale = scale;
        return Rebuild::Rebuilt;
    }
    return Rebuild::Failed;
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
