#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "broker/EasternTime.h"
#include "broker/Iso8601.h"
#include "broker/MarketData.h"
#include "broker/alpaca/SymbolMarketState.h"

namespace vantora::broker {

inline constexpr int AlpacaEventIgnored = 0;
inline constexpr int AlpacaEventChanged = 1;
inline constexpr int AlpacaEventReload = 2;
inline constexpr int AlpacaEventRollover = 3;
inline constexpr int AlpacaEventFailed = 4;

// Applies one stream event to one symbol's state. rolloverDate is set with result 3 (the event belongs
// to a later New York date); result 4 leaves its text in error.
int ApplyStreamEvent(std::string_view event, std::string_view symbol, SymbolMarketState& state,
                     const EasternTimeZone& timeZone, std::optional<NewYorkDate>& rolloverDate, std::string& error);

// Takes value unless the optional already holds an equal one; true when it changed.
bool SetIfDifferent(std::optional<double>& target, double value) noexcept;
bool IsNotOlder(const UtcTimestamp& time, const std::optional<UtcTimestamp>& last, bool fromSnapshot) noexcept;
bool ReadTradeEligibility(std::string_view trade, bool& eligible, std::string& error);

inline constexpr int TradingStatusApplied = 0;
inline constexpr int TradingStatusUnchanged = 1;
inline constexpr int TradingStatusOtherSymbol = 2;
inline constexpr int TradingStatusInvalid = 3;
int ApplyTradingStatus(std::string_view event, std::string_view symbol, TradingStatus& status) noexcept;

}  // namespace vantora::broker
