#pragma once

#include <cstdint>
#include <optional>

#include "broker/EasternTime.h"
#include "broker/MarketData.h"
#include "broker/QuoteUpdateResult.h"

namespace vantora::broker {

// The day's High, Low and Volume from a daily bar. A bar of an earlier day means the session has
// no bar yet, so those three are cleared; a bar of a later day is refused.
QuoteUpdateResult ApplyDailyBar(const NewYorkDate& sessionDate, const NewYorkDate& barDate, std::optional<double> high,
                                std::optional<double> low, std::optional<std::uint64_t> volume, Quote& quote);

// Accumulates completed daily bars: the newest close and the 52-week range.
struct DailyHistorySummary {
    std::optional<double> close;
    std::optional<double> high;
    std::optional<double> low;
    // Orders bars in time; only the order matters (seconds, milliseconds or YYYYMMDD).
    std::optional<std::int64_t> newestKey;

    // False, with nothing changed, for prices that are not positive and finite or do not nest.
    static bool MergeDailyBar(DailyHistorySummary& summary, std::int64_t key, double high, double low, double close);
};

// Previous close and the 52-week range, widened to include the current day's High and Low.
void ApplyDailyHistorySummary(const DailyHistorySummary& summary, Quote& quote);

}  // namespace vantora::broker
