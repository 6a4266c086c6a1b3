/*
 * Decides which values of an earlier session a new one may show, and fills the gaps of the shown
 * quote from them.
 */
#include "broker/CarriedQuote.h"

#include <utility>

namespace vantora::broker {

std::optional<Quote> CarryInto(CarriedQuote carried, std::string_view symbol, const NewYorkDate& today) {
    // Both must match: a quote from an earlier day for the same symbol is dropped.
    if (carried.quote.symbol != symbol || carried.day != today) {
        return std::nullopt;
    }
    return std::move(carried.quote);
}

void FillFromCarried(Quote& shown, const Quote& carried) {
    for (std::size_t field = 0; field < StoredQuoteFieldCount; ++field) {
        if (!shown.values[field].present) {
            shown.values[field] = carried.values[field];
        }
    }
    if (shown.status == TradingStatusNotReported) {
        shown.status = carried.status;
    }
}

}  // namespace vantora::broker
