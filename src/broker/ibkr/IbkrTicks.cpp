/*
 * Applies tick callbacks for market-data requests to the subscription's quote, and republishes
 * state when the quote changed. Each tick first passes CheckTradingDate. Once New York's trading
 * date moves past the subscription's, that check rolls the subscription over: its requests are
 * cancelled, its state is reset for the new date and a window starting 364 days earlier, and
 * market data and history are requested again. The tick that noticed the new date is dropped.
 */
#include "broker/ibkr/IbkrClientImplementation.h"
#include "broker/ibkr/IbkrQuoteRules.h"

namespace vantora::broker {

// Ticks for unknown ids, and every tick after the client failed, are ignored. Kinds 3 and 4 are
// passed on as range ticks.
void IbkrMarketDataClient::Implementation::OnTickPrice(std::int32_t requestId, std::int32_t kind, double price) {
    IbkrSubscription* subscription = failed ? nullptr : FindSubscription(marketDataRequests, requestId);
    if (!subscription || !CheckTradingDate(*subscription)) {
        return;
    }
    AfterTick(*subscription, ApplyPriceTick(kind, price, subscription->quote), kind == 3 || kind == 4);
}

void IbkrMarketDataClient::Implementation::OnTickSize(std::int32_t requestId, std::int32_t kind, double size) {
    IbkrSubscription* subscription = failed ? nullptr : FindSubscription(marketDataRequests, requestId);
    if (!subscription || !CheckTradingDate(*subscription)) {
        return;
    }
    AfterTick(*subscription, ApplySizeTick(kind, size, subscription->quote), false);
}

void IbkrMarketDataClient::Implementation::OnTickHalted(std::int32_t requestId, double value) {
    IbkrSubscription* subscription = failed ? nullptr : FindSubscription(marketDataRequests, requestId);
    if (!subscription || !CheckTradingDate(*subscription)) {
        return;
    }
    AfterTick(*subscription, ApplyHaltTick(value, subscription->quote), false);
}

void IbkrMarketDataClient::Implementation::AfterTick(IbkrSubscription& subscription, QuoteUpdateResult result,
                                                     bool rangeTick) {
    // Only QuoteUpdateChanged leads to publishing; other results leave the state as it is.
    if (result != QuoteUpdateChanged) {
        return;
    }
    if (rangeTick && subscription.dailyComplete) {
        // The 52-week range takes in a new high or low of the day at once.
        DailyHistorySummary summary;
        // Only close, high and low are carried from the stored summary into the fresh one.
        summary.close = subscription.dailySummary.close;
        summary.high = subscription.dailySummary.high;
        summary.low = subscription.dailySummary.low;
        ApplyDailyHistorySummary(summary, subscription.quote);
    }
    PublishComputedState();
}

// Returns true only when today's New York date is not after the subscription's. A later date rolls
// the subscription over and discards the current tick. A failed time conversion fails the whole
// client.
bool IbkrMarketDataClient::Implementation::CheckTradingDate(IbkrSubscription& subscription) {
    const auto window = CurrentTradingWindow();
    if (!window) {
        FailOperation("Converting the current time to New York time failed");
        return false;
    }
    if (window->today <= subscription.tradingDate) {
        return true;
    }
    RollOverTradingDate(subscription, window->today);
    return false;
}

bool IbkrMarketDataClient::Implementation::RollOverTradingDate(IbkrSubscription& subscription,
                                                               const NewYorkDate& date) {
    // Going back 364 days gives a window of 365 days, counting both ends.
    const auto windowStart = AddDays(date, -364);
    // A subscription still without a contract cannot be requested again, so rolling it over fails
    // the client.
    if (!windowStart || subscription.contract.conId <= 0) {
        FailOperation("Preparing the IBKR trading-date rollover failed");
        return false;
    }
    // A connection already closing still delivers what it read: the day moves on, and its requests are
    // left to the reconnect that the close brings.
    CancelSubscriptionRequests(subscription);
    // The old requests are cancelled before the reset, while their ids are still on the
    // subscription. The reset state is published before the new requests go out.
    ResetSubscriptionForDate(subscription, date, *windowStart);
    PublishComputedState();
    RequestMarketDataAndHistory(subscription);
    // False when a request made here failed the client.
    return !failed;
}

}  // namespace vantora::broker
