/*
 * Applies single IB Gateway ticks to a Quote. Each tick kind maps to a quote field or to the
 * trading status, and the result reports whether the quote changed, stayed the same or the tick
 * was rejected. Clearing a value that is already absent counts as unchanged, so callers can
 * republish only on a real change.
 */
#include "broker/ibkr/IbkrQuoteRules.h"

#include <cmath>

namespace vantora::broker {
namespace {

// Reports Changed only when there was a value to clear.
QuoteUpdateResult ClearValue(QuoteValue& value) {
    if (!value.present) {
        return QuoteUpdateUnchanged;
    }
    value.Clear();
    return QuoteUpdateChanged;
}

}  // namespace

// An unknown kind returns Invalid before the quote is touched.
QuoteUpdateResult ApplyPriceTick(std::int32_t kind, double price, Quote& quote) {
    QuoteField field = QuoteField::Last;
    switch (kind) {
    case 0:
        field = QuoteField::Bid;
        break;
    case 1:
        field = QuoteField::Ask;
        break;
    case 2:
        field = QuoteField::Last;
        break;
    case 3:
        field = QuoteField::High;
        break;
    case 4:
        field = QuoteField::Low;
        break;
    default:
        return QuoteUpdateInvalid;
    }
    QuoteValue& value = quote[field];
    // The gateway sends 0 or -1 when a side has no price.
    if (price == -1.0 || price == 0.0) {
        return ClearValue(value);
    }
    // NaN, infinity and any negative price other than -1 are rejected, and the stored value is
    // left as it was.
    if (!std::isfinite(price) || price < 0.0) {
        return QuoteUpdateInvalid;
    }
    // Re-sending the same price reports Unchanged.
    if (value.present && value.AsDouble() == price) {
        return QuoteUpdateUnchanged;
    }
    value.SetDouble(price);
    return QuoteUpdateChanged;
}

QuoteUpdateResult ApplySizeTick(std::int32_t kind, double size, Quote& quote) {
    QuoteField field = QuoteField::BidSize;
    switch (kind) {
    case 0:
        field = QuoteField::BidSize;
        break;
    case 1:
        field = QuoteField::AskSize;
        break;
    case 2:
        field = QuoteField::Volume;
        break;
    default:
        return QuoteUpdateInvalid;
    }
    QuoteValue& value = quote[field];
    // Example: a bid size of 0 clears the bid size, but a volume of 0 is stored as the integer 0.
    if (size == -1.0 || (size == 0.0 && field != QuoteField::Volume)) {
        return ClearValue(value);
    }
    // 18446744073709551616 is 2^64, so the cast on the next line stays in range. Fractional sizes
    // such as 100.5 are rejected.
    if (!std::isfinite(size) || size < 0.0 || size >= 18446744073709551616.0 || std::trunc(size) != size) {
        return QuoteUpdateInvalid;
    }
    const auto integer = static_cast<std::uint64_t>(size);
    if (value.present && value.AsInteger() == integer) {
        return QuoteUpdateUnchanged;
    }
    value.SetInteger(integer);
    return QuoteUpdateChanged;
}

QuoteUpdateResult ApplyHaltTick(double value, Quote& quote) {
    TradingStatus status = TradingStatusNotReported;
    // -1 leaves the current status as it is.
    if (value == -1.0) {
        return QuoteUpdateUnchanged;
    }
    if (value == 0.0) {
        status = TradingStatusTrading;
    } else if (value == 1.0 || value == 2.0) {
        status = TradingStatusHalted;
    } else {
        return QuoteUpdateInvalid;
    }
    if (quote.status == status) {
        return QuoteUpdateUnchanged;
    }
    quote.status = status;
    return QuoteUpdateChanged;
}

}  // namespace vantora::broker
