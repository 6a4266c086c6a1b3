#pragma once

#include <cmath>

namespace vantora::broker {

// What a session rule did to the quote; the caller publishes a new snapshot on QuoteUpdateChanged.
using QuoteUpdateResult = int;
inline constexpr QuoteUpdateResult QuoteUpdateUnchanged = 0;
inline constexpr QuoteUpdateResult QuoteUpdateChanged = 1;
// The input was refused; neither the record nor the quote changed.
inline constexpr QuoteUpdateResult QuoteUpdateInvalid = 2;

inline bool IsAcceptablePrice(double price) {
    return std::isfinite(price) && price > 0.0;
}

}  // namespace vantora::broker
