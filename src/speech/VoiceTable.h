#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::speech {

inline constexpr std::size_t VoiceTableCapacity = 64;
inline constexpr std::size_t MaxVoiceIdBytes = 2048;
inline constexpr std::size_t MaxVoiceNameBytes = 512;

// One selectable voice. System voices use ids "espeak-ng:" + the espeak-ng identifier; the Kokoro
// voices use the ids of KokoroVoices. The empty id (never stored here) means the default system voice.
struct VoiceTableEntry {
    std::string id;           // UTF-8, 1..2048 bytes, no NUL
    std::string displayName;  // UTF-8, 1..512 bytes, no NUL

    bool operator==(const VoiceTableEntry&) const = default;
};

// Filled once during start-up (system voices first, then the Kokoro voices when their files are
// present) and only read afterwards.
struct VoiceTable {
    std::array<VoiceTableEntry, VoiceTableCapacity> entries{};
    std::uint64_t count = 0;

    bool Contains(std::string_view id) const;
};

struct KokoroVoice {
    std::string_view voiceId;
    std::string_view displayName;
    std::int32_t speakerId;
};

inline constexpr std::array<KokoroVoice, 2> KokoroVoices{{
    {"kokoro:af_heart", "Kokoro Heart", 3},
    {"kokoro:am_michael", "Kokoro Michael", 16},
}};

// The speaker id of the Kokoro voice with exactly this id. Every other id, the empty one included,
// names a system voice.
std::optional<std::int32_t> FindKokoroVoice(std::string_view voiceId);

// Adds the Kokoro voices in table order, each only while the table has room.
void AppendKokoroVoices(VoiceTable& table);

}  // namespace vantora::speech
