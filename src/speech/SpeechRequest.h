#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "broker/MarketData.h"

namespace vantora::speech {

inline constexpr std::size_t SpeechFieldSlotCount = 17;

// One spoken-field slot, copied from the workspace's spoken-field table.
struct SpeechFieldSlot {
    std::uint8_t fieldId = 0;  // QuoteField id 0..16; 16 is Net up/down
    bool speak = false;
    bool shortForm = false;  // read abbreviated even in read mode 0 "Full words"
    bool voiceOnly = false;  // read without its label (Net up/down with its sign)

    bool operator==(const SpeechFieldSlot&) const = default;
};

// What speech should do for one watchlist entry; a plain value, rebuilt every main-loop pass.
struct SpeechRequest {
    bool enabled = false;  // disclosures accepted and the audio toggle on
    bool live = false;     // the provider's connection state is live
    bool halted = false;
    std::string symbol;
    std::int32_t interval = 1;  // seconds between passes; speakable only for 1..900
    std::int32_t readMode = 0;  // 0 "Full words", 1 "Abbreviated", 2 "Raw data"
    std::int32_t decimals = 0;  // 0 "Full precision", 1 "2 Decimals", 2 "1 Decimal"
    bool speakSymbol = true;
    bool directionalPitch = true;
    std::string voiceId;                                         // empty: the default system voice
    std::array<SpeechFieldSlot, SpeechFieldSlotCount> fields{};  // in speaking order
    broker::Quote quote;

    bool IsSpeakable() const;

    // True when the worker must react to the change from `previous` to `current`. Quote values count
    // only through speakability, so a price tick alone is no change.
    static bool DiffersFrom(const SpeechRequest& previous, const SpeechRequest& current);
};

// Symbol set, the quote belongs to it, and some spoken field has a value (Net up/down: Last and
// Previous close both present so the net change can be computed).
bool HasSpeakableContent(const SpeechRequest& request);

}  // namespace vantora::speech
