#pragma once

#include <cstdint>
#include <optional>

#include "broker/EasternTime.h"

namespace vantora::broker {

// What the bootstrap's minute candles of the session date covered, for the log.
struct MinuteHistoryStats {
    std::uint64_t currentDateCandles = 0;
    std::optional<NewYorkDateTime> earliest;
    std::optional<NewYorkDateTime> latest;
};

}  // namespace vantora::broker
