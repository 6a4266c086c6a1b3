#pragma once

#include <imgui.h>

#include <memory>
#include <optional>
#include <string>

// Open Sans stands in for the Segoe UI faces of the design.
struct FontFiles {
    std::string regular;
    std::string semibold;
};

enum class FontWeight { Regular, Semibold };

// Sizes (unscaled pixels) the views draw text at; each is baked for both weights.
inline constexpr float ViewFontSizes[] = {12.0f, 13.0f, 14.0f, 16.0f, 18.0f, 20.0f};
inline constexpr float DefaultFontSize = 14.0f;

// Both faces at every view size, baked into the Dear ImGui atlas at the current scale.
// 1.86 draws a font only at its baked size, so a scale change rebuilds the atlas between
// frames; the renderer then uploads the new atlas texture.
class ViewFonts {
public:
    ViewFonts();
    ~ViewFonts();
    ViewFonts(const ViewFonts&) = delete;
    ViewFonts& operator=(const ViewFonts&) = delete;

    // Clears the atlas and bakes every size at `scale`; false when a file cannot be loaded
    // (the atlas then holds nothing usable). Sets the regular 14 px face as the default font.
    bool Build(ImFontAtlas& atlas, const FontFiles& files, float scale);

    enum class Rebuild {
        Unchanged,
        Rebuilt,  // the atlas changed: its texture must be uploaded again
        Refused,  // the new scale could not be baked; the old atlas stays and is used on
        Failed,   // the atlas was lost: nothing can be drawn
    };
    // Call between frames. Rebuilds when `scale` differs from the baked one by 0.001 or more. The
    // new scale is baked aside first, so a failure leaves the old atlas as it was; a refused scale
    // is not tried again until another scale is asked for.
    Rebuild RebuildIfScaleChanged(ImFontAtlas& atlas, float scale);

    // The smallest baked face at least `pixelSize` high (else the largest), for drawing text
    // at `pixelSize` with ImDrawList::AddText.
    ImFont* Pick(FontWeight weight, float pixelSize) const;
    // The face baked for `unscaledSize` (one of ViewFontSizes), for widgets drawn at it.
    ImFont* At(FontWeight weight, float unscaledSize) const;

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

// A face of a font set; an empty set falls back to the current Dear ImGui font.
struct ViewFont {
    const ViewFonts* set = nullptr;
    FontWeight weight = FontWeight::Regular;

    ImFont* Pick(float pixelSize) const {
        ImFont* font = set != nullptr ? set->Pick(weight, pixelSize) : nullptr;
        return font != nullptr ? font : ImGui::GetFont();
    }
    ImFont* At(float unscaledSize) const {
        ImFont* font = set != nullptr ? set->At(weight, unscaledSize) : nullptr;
        return font != nullptr ? font : ImGui::GetFont();
    }
};
