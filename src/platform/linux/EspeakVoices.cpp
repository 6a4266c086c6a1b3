/*
 * Connects the eSpeak engine to the speech voice table and to voice selection.
 * EnumerateEspeakVoices lists the English voices and forms each id by putting EspeakVoiceIdPrefix
 * before the engine identifier. It then passes the list to StoreVoiceTable, which checks the
 * count, each text and id uniqueness before copying anything. SelectEspeakVoice sends an empty id
 * to the default voice and checks any other id before handing it to the target. The Linux target
 * strips the prefix and checks the identifier against the current English voice list before
 * selecting it.
 */
#include "platform/linux/EspeakVoices.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/linux/EspeakEngine.h"

namespace vantora::platform::linux {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsStrictUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Bytes below 0x80 are single-byte ASCII and need no continuation bytes.
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Leads C0 and C1 would only form overlong two-byte encodings, so they fall through to
        // rejection.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // After E0, the second byte must be A0..BF, which rules out overlong forms. After ED,
            // it must be 80..9F, which rules out the surrogates U+D800..U+DFFF.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // After F0, the second byte must be 90..BF, which rules out overlong forms. After F4,
            // it must be 80..8F, which keeps the code point at or below U+10FFFF. Leads F5 and
            // above are refused.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            // Only the second byte has a narrowed range. Every later byte is a plain continuation
            // byte, 80..BF.
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool IsValidText(std::string_view text, std::size_t limit) {
    return !text.empty() && text.size() <= limit && text.find('\0') == std::string_view::npos && IsStrictUtf8(text);
}

class LinuxEspeakVoiceSelectionTarget final : public EspeakVoiceSelectionTarget {
public:
    bool SelectDefaultVoice() override { return SelectEspeakVoiceByIdentifier({}); }

    bool SelectVoice(std::string_view id) override {
        // An id that is only the prefix, with nothing after it, is refused.
        if (!id.starts_with(EspeakVoiceIdPrefix) || id.size() == EspeakVoiceIdPrefix.size()) {
            return false;
        }
        const std::string_view identifier = id.substr(EspeakVoiceIdPrefix.size());
        // Only a voice that is still installed and speaks English may be chosen.
        const std::optional<std::vector<EspeakVoiceInfo>> voices = ListEnglishEspeakVoices();
        // A failed listing refuses the selection, just as an identifier missing from the list
        // does. This also covers voices removed since the table was built.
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
    // table is cleared first, so any failure leaves it empty rather than partly filled.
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
        // Each id is compared with every earlier id, and any duplicate rejects the whole list.
        for (std::size_t k = 0; k < i; ++k) {
            if (collected[k].id == entry.id) {
                return VoiceDataInvalid;
            }
        }
    }
    // Entries are copied only after every one of them has passed, so the count can never exceed
    // VoiceTableCapacity.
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
    // The count is checked before the id strings are built. StoreVoiceTable makes the same check
    // again.
    if (voices->size() > speech::VoiceTableCapacity) {
        return TooManyVoices;
    }
    std::vector<speech::VoiceTableEntry> collected;
    collected.reserve(voices->size());
    for (const EspeakVoiceInfo& voice : *voices) {
        collected.push_back({std::string(EspeakVoiceIdPrefix) + voice.identifier, voice.name});
    }
    return StoreVoiceTable(collected, table);
}

EspeakVoiceSelectionTarget& EspeakEngineSelectionTarget() {
    // One function-local target, built on the first call, is shared by every caller.
    static LinuxEspeakVoiceSelectionTarget target;
    return target;
}

bool SelectEspeakVoice(std::string_view id, EspeakVoiceSelectionTarget& target) {
    if (id.empty()) {
        return target.SelectDefaultVoice();
    }
    // A non-empty id that is too long, holds a NUL or is not strict UTF-8 is refused before the
    // target is asked.
    if (id.size() > speech::MaxVoiceIdBytes || id.find('\0') != std::string_view::npos || !IsStrictUtf8(id)) {
        return false;
    }
    return target.SelectVoice(id);
}

}  // namespace vantora::platform::linux
