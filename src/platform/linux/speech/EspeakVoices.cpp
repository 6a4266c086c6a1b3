/*
 * Builds the voice table from espeak-ng's English voices and checks voice choices before they
 * reach the engine. Table ids are the prefix plus the espeak-ng identifier. Selection strips the
 * prefix again and goes ahead only if a fresh listing still holds that identifier. StoreVoiceTable
 * checks every entry before copying any, so a refused list leaves the table empty.
 */
#include "platform/linux/speech/EspeakVoices.h"

#include <algorithm>
#include <optional>
#include <string>

#include "broker/Utf8Text.h"
#include "platform/linux/speech/EspeakEngine.h"

namespace vantora::platform::linux {
namespace {

// Rejects empty text, text longer than limit bytes, an embedded NUL and anything
// broker::IsStrictUtf8 refuses.
bool IsValidText(std::string_view text, std::size_t limit) {
    return !text.empty() && text.size() <= limit && text.find('\0') == std::string_view::npos &&
           broker::IsStrictUtf8(text);
}

class LinuxEspeakVoiceSelectionTarget final : public EspeakVoiceSelectionTarget {
public:
    bool SelectDefaultVoice() override { return SelectEspeakVoiceByIdentifier({}); }

    bool SelectVoice(std::string_view id) override {
        // Rejects ids without the prefix and the bare prefix with nothing after it.
        if (!id.starts_with(EspeakVoiceIdPrefix) || id.size() == EspeakVoiceIdPrefix.size()) {
            return false;
        }
        const std::string_view identifier = id.substr(EspeakVoiceIdPrefix.size());
        // Only a voice that is still installed and speaks English may be chosen.
        const std::optional<std::vector<EspeakVoiceInfo>> voices = ListEnglishEspeakVoices();
        if (!voices || std::none_of(voices->begin(), voices->end(), [identifier](const EspeakVoiceInfo& voice) {
                return voice.identifier == identifier;
            })) {
            return false;
        }
        return SelectEspeakVoiceByIdentifier(identifier);
    }
};

}  // namespace

int StoreVoiceTable(const std::vector<speech::VoiceTableEntry>& collected, speech::VoiceTable& table) {
    // Reset first, so every early return leaves an empty table.
    table = speech::VoiceTable{};
    if (collected.size() > speech::VoiceTableCapacity) {
        return TooManyVoices;
    }
    for (std::size_t i = 0; i < collected.size(); ++i) {
        const speech::VoiceTableEntry& entry = collected[i];
        if (!IsValidText(entry.id, speech::MaxVoiceIdBytes) ||
            !IsValidText(entry.displayName, speech::MaxVoiceNameBytes)) {
            return VoiceDataInvalid;
        }
        // Each id is compared with all earlier ones, a quadratic check bounded by the capacity
        // test above.
        for (std::size_t k = 0; k < i; ++k) {
            if (collected[k].id == entry.id) {
                return VoiceDataInvalid;
            }
        }
    }
    for (const speech::VoiceTableEntry& entry : collected) {
        table.entries[table.count++] = entry;
    }
    return VoiceTableStored;
}

int EnumerateEspeakVoices(speech::VoiceTable& table) {
    table = speech::VoiceTable{};
    const std::optional<std::vector<EspeakVoiceInfo>> voices = ListEnglishEspeakVoices();
    if (!voices) {
        return VoiceEngineFailed;
    }
    // Tested before the list is built, so an oversized listing is never copied.
    if (voices->size() > speech::VoiceTableCapacity) {
        return TooManyVoices;
    }
    std::vector<speech::VoiceTableEntry> collected;
    collected.reserve(voices->size());
    for (const EspeakVoiceInfo& voice : *voices) {
        // For example, identifier gmw/en-US becomes espeak-ng:gmw/en-US, and the name is kept as
        // espeak-ng gave it.
        collected.push_back({std::string(EspeakVoiceIdPrefix) + voice.identifier, voice.name});
    }
    return StoreVoiceTable(collected, table);
}

EspeakVoiceSelectionTarget& EspeakEngineSelectionTarget() {
    // One instance for the whole process; it holds no state of its own.
    static LinuxEspeakVoiceSelectionTarget target;
    return target;
}

bool SelectEspeakVoice(std::string_view id, EspeakVoiceSelectionTarget& target) {
    if (id.empty()) {
        return target.SelectDefaultVoice();
    }
    // These are the same limits the table puts on ids, so an id that could never be in the table
    // is refused before any listing is made.
    if (id.size() > speech::MaxVoiceIdBytes || id.find('\0') != std::string_view::npos || !broker::IsStrictUtf8(id)) {
        return false;
    }
    return target.SelectVoice(id);
}

}  // namespace vantora::platform::linux
