#pragma once

#include <optional>
#include <string_view>

#include "broker/EasternTime.h"
#include "broker/MarketData.h"

namespace vantora::broker {

// A symbol's values as a session last showed them, and the New York day they belong to. While a new
// session of the same symbols connects, a provider keeps showing them instead of empty cells.
struct CarriedQuote {
    Quote quote;
    NewYorkDate day;
};

// What a session of `today` may keep showing for `symbol`: nothing of another symbol or another day.
std::optional<Quote> CarryInto(CarriedQuote carried, std::string_view symbol, const NewYorkDate& today);

// Each value the new session has not received yet is shown from the carried quote, field by field, and
// so is a trading status it has not reported. Once live, a session shows only its own values.
void FillFromCarried(Quote& shown, const Quote& carried);

}  // namespace vantora::broker
