#pragma once

#include <cstdint>
#include <optional>

#include "broker/MarketData.h"
#include "broker/SessionMinuteRecord.h"
#include "broker/schwab/ChartBar.h"

namespace vantora::broker {

inline constexpr std::uint8_t ChartLayoutUnknown = 0;
// "1" sequence, "2"-"5" open, high, low, close, "6" volume.
inline constexpr std::uint8_t ChartLayoutSequenceFirst = 1;
// "1"-"4" open, high, low, close, "5" volume, "6" sequence.
inline constexpr std::uint8_t ChartLayoutSequenceLast = 2;

// One subscribed symbol's state for one stream session; every bootstrap builds it fresh.
struct SchwabSymbolState {
    Quote quote;
    std::optional<std::uint64_t> quoteTime;  // Unix milliseconds of the newest quote applied
    std::optional<std::uint64_t> tradeTime;  // Unix milliseconds of the newest trade applied
    ChartBar chartBar;
    std::uint8_t chartLayout = ChartLayoutUnknown;
    SessionMinuteRecord sessionRecord;
};

}  // namespace vantora::broker
