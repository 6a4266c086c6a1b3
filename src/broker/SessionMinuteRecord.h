#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "broker/EasternTime.h"
#include "broker/MarketData.h"
#include "broker/QuoteUpdateResult.h"

namespace vantora::broker {

struct MinuteRange {
    double high = 0.0;
    double low = 0.0;
    bool present = false;
};

// One symbol's minute ranges of the premarket (04:00-09:29) and the opening range (09:30-09:34),
// New York time, for one session date. The rules below are the only writers of the session
// fields of the quote, so every provider derives them the same way.
struct SessionMinuteRecord {
    static constexpr std::size_t PremarketSlotCount = 330;
    static constexpr std::size_t OpeningRangeSlotCount = 5;
    static constexpr unsigned PremarketFirstMinute = 240;     // 04:00
    static constexpr unsigned OpeningRangeFirstMinute = 570;  // 09:30
    static constexpr unsigned OpeningRangeEndMinute = 575;    // 09:35

    std::optional<NewYorkDate> sessionDate;
    std::array<MinuteRange, PremarketSlotCount> premarket{};
    std::array<MinuteRange, OpeningRangeSlotCount> openingRange{};

    SessionMinuteRecord() = default;

    // Records one minute's range (and, at 09:30, the daily open) and updates the session fields.
    static QuoteUpdateResult RecordMinuteRange(SessionMinuteRecord& record, const NewYorkDateTime& time,
                                               std::optional<double> open, double high, double low, bool replace,
                                               Quote& quote);
    // A completed minute bar replaces its slot.
    static QuoteUpdateResult ApplyMinuteBar(SessionMinuteRecord& record, const NewYorkDateTime& time,
                                            std::optional<double> open, double high, double low, Quote& quote);
    // A revised minute bar widens its slot.
    static QuoteUpdateResult MergeMinuteBar(SessionMinuteRecord& record, const NewYorkDateTime& time,
                                            std::optional<double> open, double high, double low, Quote& quote);
    // A trade widens its minute's slot.
    static QuoteUpdateResult ApplyTradePrice(SessionMinuteRecord& record, const NewYorkDateTime& time, double price,
                                             Quote& quote);
    // Moves the record to a later session date; earlier or equal dates change nothing.
    static QuoteUpdateResult AdvanceSessionDate(SessionMinuteRecord& record, const NewYorkDate& date, Quote& quote);
    // Starts the record over for date and clears the session fields; true when any was present.
    static bool Reset(SessionMinuteRecord& record, const NewYorkDate& date, Quote& quote);
};

}  // namespace vantora::broker
