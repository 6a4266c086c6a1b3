#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "broker/Iso8601.h"
#include "broker/MarketData.h"
#include "broker/SessionMinuteRecord.h"

namespace vantora::broker {

// The previous close and 52-week range loaded for the session date, without the newest bar's key.
struct AlpacaDailyHistory {
    std::optional<double> previousClose;
    std::optional<double> yearHigh;
    std::optional<double> yearLow;
};

// The times that keep late or repeated events from overwriting newer values.
struct AlpacaTimeFields {
    std::optional<UtcTimestamp> lastTradeTime;
    bool tradeTimeFromSnapshot = false;
    std::optional<UtcTimestamp> lastQuoteTime;
    bool quoteTimeFromSnapshot = false;
    std::optional<UtcTimestamp> lastDailyBarTime;
    std::optional<std::uint64_t> snapshotDailyVolume;
    std::optional<std::int64_t> lastMinuteBarTime;  // Unix seconds
};

// One requested symbol's state within one stream session.
struct SymbolMarketState {
    Quote quote;
    AlpacaTimeFields times;
    AlpacaDailyHistory dailyHistory;
    SessionMinuteRecord sessionRecord;

    SymbolMarketState() = default;
    explicit SymbolMarketState(std::string symbol) : quote(std::move(symbol)) {}
};

std::vector<Quote> MakeQuotes(const std::vector<SymbolMarketState>& states);

}  // namespace vantora::broker
