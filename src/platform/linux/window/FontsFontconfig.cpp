/*
 * Finds the files of Open Sans Regular and SemiBold through fontconfig. Each weight is matched
 * separately against one loaded configuration, and a match counts only when fontconfig returns
 * that exact family and weight, so both faces must be installed for any result.
 */
#include <fontconfig/fontconfig.h>

#include <cstring>
#include <memory>

#include "platform/linux/window/FontsFontconfig.h"

namespace {

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// fontconfig answers every query with its best substitute, so the match is checked for the
// family and the weight asked for.
std::optional<std::string> FindFace(FcConfig* config, int weight) {
    Pattern query(FcPatternCreate());
    if (!query) {
        return std::nullopt;
    }
    FcPatternAddString(query.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("Open Sans"));
    FcPatternAddInteger(query.get(), FC_WEIGHT, weight);
    FcPatternAddInteger(query.get(), FC_SLANT, FC_SLANT_ROMAN);
    // Fills in the configuration's and the default properties, which fontconfig expects before
    // matching.
    FcConfigSubstitute(config, query.get(), FcMatchPattern);
    FcDefaultSubstitute(query.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config, query.get(), &result));
    if (!match || result != FcResultMatch) {
        return std::nullopt;
    }
    FcChar8* family = nullptr;
    FcChar8* file = nullptr;
    int matchedWeight = -1;
    if (FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch ||
        std::strcmp(reinterpret_cast<const char*>(family), "Open Sans") != 0 ||
        FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &matchedWeight) != FcResultMatch || matchedWeight != weight ||
        FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
        return std::nullopt;
    }
    // Copied now because file points into the match pattern, which is destroyed on return.
    return std::string(reinterpret_cast<const char*>(file));
}

}  // namespace

std::optional<FontFiles> LocateOpenSansFonts() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        return std::nullopt;
    }
    auto regular = FindFace(config, FC_WEIGHT_REGULAR);
    auto semibold = FindFace(config, FC_WEIGHT_DEMIBOLD);
    // Destroyed only after both lookups, whose paths are already held in owned strings.
    FcConfigDestroy(config);
    if (!regular || !semibold) {
        return std::nullopt;
    }
    return FontFiles{std::move(*regular), std::move(*semibold)};
}
