/*
 * Looks voices up and lists them. Contains scans only the filled part of a VoiceTable,
 * FindKokoroVoice maps an exact id to its speaker id, and AppendKokoroVoices adds the Kokoro
 * voices after the ones already stored.
 */
#include "speech/VoiceTable.h"

namespace vantora::speech {

bool VoiceTable::Contains(std::string_view id) const {
    // Clamps count to the capacity, so a count that is too large never reads past the array.
    const std::uint64_t used = count < VoiceTableCapacity ? count : VoiceTableCapacity;
    for (std::uint64_t index = 0; index < used; ++index) {
        if (entries[index].id == id) {
            return true;
        }
    }
    return false;
}

std::optional<std::int32_t> FindKokoroVoice(std::string_view voiceId) {
    for (const KokoroVoice& voice : KokoroVoices) {
        if (voice.voiceId == voiceId) {
            return voice.speakerId;
        }
    }
    return std::nullopt;
}

void AppendKokoroVoices(VoiceTable& table) {
    for (const KokoroVoice& voice : KokoroVoices) {
        // Once the table is full, the remaining Kokoro voices are left out.
        if (table.count >= VoiceTableCapacity) {
            return;
        }
        table.entries[table.count] = VoiceTableEntry{std::string(voice.voiceId), std::string(voice.displayName)};
        ++table.count;
    }
}

}  // namespace vantora::speech
