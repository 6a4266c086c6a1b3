#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "broker/MarketData.h"
#include "speech/SpeechRequest.h"

namespace vantora::speech {

// Steady-clock nanoseconds meaning "no interval pass scheduled".
inline constexpr std::int64_t NoDueTime = std::numeric_limits<std::int64_t>::max();

// One per request of the list handled last, in request order.
struct SpeechDueEntry {
    std::string symbol;
    bool due = false;

    bool operator==(const SpeechDueEntry&) const = default;
};

struct SpeechSchedule {
    std::vector<SpeechDueEntry> entries;
    std::int64_t nextDueTime = NoDueTime;  // steady-clock nanoseconds
};

// Quote last announced per symbol: the reference for up/down directions. Absent and empty both
// mean no reference.
using LastSpokenQuotes = std::unordered_map<std::string, std::optional<broker::Quote>>;

// The first request carrying the symbol, or null.
const SpeechRequest* FindFirstRequest(const std::vector<SpeechRequest>& list, std::string_view symbol);

// True when the symbol's first request in the list exists and is speakable.
bool IsSymbolSpeakable(const std::vector<SpeechRequest>& list, std::string_view symbol);

// Rebuilds the entries for a new list: a new or changed speakable request becomes due, an
// unspeakable one is never due, the rest keep their flag. Making anything due, or having nothing
// speakable, drops the scheduled pass.
void RefreshDueEntries(SpeechSchedule& schedule, const std::vector<SpeechRequest>& previousList,
                       const std::vector<SpeechRequest>& newList);

// Index of the request of the first due entry whose symbol is speakable.
std::optional<std::size_t> FindNextDueRequest(const SpeechSchedule& schedule, const std::vector<SpeechRequest>& list);

void ForgetSpokenQuote(LastSpokenQuotes& quotes, std::string_view symbol);

}  // namespace vantora::speech
