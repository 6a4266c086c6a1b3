#pragma once

#include <cstdint>

#include "broker/MarketData.h"
#include "broker/QuoteUpdateResult.h"

namespace vantora::broker {

// The quote rules of IB Gateway ticks. Each returns QuoteUpdateChanged, QuoteUpdateUnchanged or
// QuoteUpdateInvalid (nothing changed).

// kind: 0 bid, 1 ask, 2 last, 3 high, 4 low. A price of 0 or -1 clears the value.
QuoteUpdateResult ApplyPriceTick(std::int32_t kind, double price, Quote& quote);
// kind: 0 bid size, 1 ask size, 2 volume. -1 clears; 0 clears a size but is a real volume.
QuoteUpdateResult ApplySizeTick(std::int32_t kind, double size, Quote& quote);
// Generic tick 49: -1 unknown, 0 trading, 1 or 2 halted.
QuoteUpdateResult ApplyHaltTick(double value, Quote& quote);

}  // namespace vantora::broker
