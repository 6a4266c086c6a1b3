/*
 * Turns the gateway's historical-bar callbacks into each subscription's daily summary and session
 * minute record. OnHistoricalBarActivity marks a request whose bar saw no volume and no trades,
 * and the next OnHistoricalData or OnHistoricalDataUpdate takes that mark, so it covers exactly
 * one bar; such minute bars are dropped. Daily bars inside the window before the trading date
 * merge into dailyAccumulator, which becomes dailySummary when the request ends. The initial
 * minute load builds the staging record and quote, which replace the live ones at the request's
 * end; updates go to staging while that load runs, and to the live record after.
 */
#include <charconv>
#include <string_view>

#include "broker/ibkr/IbkrClientImplementation.h"

namespace vantora::broker {
namespace {

// Eight ASCII digits, year month day, forming a real date.
std::optional<NewYorkDate> ParseDailyBarDate(std::string_view text) {
    if (text.size() != 8) {
        return std::nullopt;
    }
    for (const char character : text) {
        if (character < '0' || character > '9') {
            return std::nullopt;
        }
    }
    // The digits were already checked and a slice is at most four long, so the value stays at or
    // below 9999 and cannot overflow.
    const auto number = [&](std::size_t offset, std::size_t length) {
        std::uint32_t value = 0;
        for (std::size_t i = offset; i < offset + length; ++i) {
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        }
        return value;
    };
    const NewYorkDate date{static_cast<std::int32_t>(number(0, 4)), number(4, 2), number(6, 2)};
    // The digit scan only proves the shape; whether the year, month and day form a real date is
    // left to IsValidNewYorkDate.
    if (!IsValidNewYorkDate(date)) {
        return std::nullopt;
    }
    return date;
}

// An optional minus sign and digits only, fitting 64 bits and not negative.
std::optional<std::int64_t> ParseUnixSeconds(std::string_view text) {
    // A leading minus is skipped for the digit scan, so "-" alone fails as empty, while "-5"
    // passes the scan and from_chars and is then rejected by the value < 0 test.
    std::size_t digitsFrom = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() == digitsFrom) {
        return std::nullopt;
    }
    for (std::size_t i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports a value beyond 64 bits as an error, and the end check rejects any text it
    // did not fully consume.
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

void IbkrMarketDataClient::Implementation::OnHistoricalBarActivity(std::int32_t requestId,
                                                                   const IbkrBarActivity& activity) {
    // IB pads the hours outside regular trading with bars that saw no trade at all.
    fillerBarRequest.reset();
    if (activity.volume == 0.0 && activity.count == 0) {
        fillerBarRequest = requestId;
    }
}

bool IbkrMarketDataClient::Implementation::TakeFillerMark(std::int32_t requestId) {
    // Reading and clearing together ties the mark to a single bar, even when that bar is then
    // ignored.
    const bool filler = fillerBarRequest && *fillerBarRequest == requestId;
    fillerBarRequest.reset();
    return filler;
}

void IbkrMarketDataClient::Implementation::OnHistoricalData(std::int32_t requestId, const IbkrHistoricalBar& bar) {
    // Taken before the failed check, so an ignored bar still consumes its mark.
    const bool filler = TakeFillerMark(requestId);
    if (failed) {
        return;
    }
    // A daily bar is merged even when marked as filler; only minute bars are skipped for it.
    if (IbkrSubscription* daily = FindSubscription(dailyHistoryRequests, requestId)) {
        OnDailyBar(*daily, bar);
    } else if (IbkrSubscription* minute = FindSubscription(minuteHistoryRequests, requestId)) {
        if (!filler) {
            OnMinuteBar(*minute, bar, false);
        }
    }
}

void IbkrMarketDataClient::Implementation::OnHistoricalDataUpdate(std::int32_t requestId,
                                                                  const IbkrHistoricalBar& bar) {
    const bool filler = TakeFillerMark(requestId);
    if (failed || filler) {
        return;
    }
    if (IbkrSubscription* minute = FindSubscription(minuteHistoryRequests, requestId)) {
        OnMinuteBar(*minute, bar, true);
    }
}

void IbkrMarketDataClient::Implementation::OnDailyBar(IbkrSubscription& subscription, const IbkrHistoricalBar& bar) {
    const auto date = ParseDailyBarDate(bar.time);
    if (!date) {
        FailOperation("IBKR returned an invalid daily-bar date");
        return;
    }
    // Today's partial bar never counts as history.
    if (*date < subscription.windowStart || *date >= subscription.tradingDate) {
        return;
    }
    // Year Y, month M, day D becomes the number YYYYMMDD, which orders the same way the dates do;
    // MergeDailyBar's refusal of a bar fails the whole operation.
    const std::int64_t key = std::int64_t{date->year} * 10000 + date->month * 100 + date->day;
    if (!DailyHistorySummary::MergeDailyBar(subscription.dailyAccumulator, key, bar.high, bar.low, bar.close)) {
        FailOperation("IBKR returned invalid or unordered daily history");
    }
}

void IbkrMarketDataClient::Implementation::OnMinuteBar(IbkrSubscription& subscription, const IbkrHistoricalBar& bar,
                                                       bool update) {
    const auto seconds = ParseUnixSeconds(bar.time);
    if (!seconds) {
        FailOperation("IBKR returned an invalid minute-bar timestamp");
        return;
    }
    const auto time = timeZone.ToEasternTime(*seconds);
    if (!time) {
        FailOperation("Converting an IBKR minute bar to New York time failed");
        return;
    }
    // Bars of an earlier date are ignored; a bar of a later date rolls the subscription over and
    // is itself not applied.
    if (time->Date() < subscription.tradingDate) {
        return;
    }
    if (time->Date() > subscription.tradingDate) {
        RollOverTradingDate(subscription, time->Date());
        return;
    }
    // The initial load always writes into staging, whatever stagingActive says, and publishes
    // nothing until the request ends.
    if (!update) {
        if (SessionMinuteRecord::ApplyMinuteBar(subscription.stagingRecord, *time, bar.open, bar.high, bar.low,
                                                subscription.stagingQuote) == QuoteUpdateInvalid) {
            FailOperation("IBKR returned an invalid minute bar");
        }
        return;
    }
    // While the initial load is still running, updates go into staging too, so copying staging
    // over the live record at the end does not lose them; only a change to the live record is
    // published.
    const bool staging = subscription.stagingActive;
    const QuoteUpdateResult result = SessionMinuteRecord::ApplyMinuteBar(
        staging ? subscription.stagingRecord : subscription.minuteRecord, *time, bar.open, bar.high, bar.low,
        staging ? subscription.stagingQuote : subscription.quote);
    if (result == QuoteUpdateInvalid) {
        FailOperation("IBKR returned an invalid minute-bar update");
    } else if (result == QuoteUpdateChanged && !staging) {
        PublishComputedState();
    }
}

void IbkrMarketDataClient::Implementation::OnHistoricalDataEnd(std::int32_t requestId) {
    if (failed) {
        return;
    }
    if (IbkrSubscription* daily = FindSubscription(dailyHistoryRequests, requestId)) {
        // The slot is freed and PumpHistoryQueue runs before the completeness check, so a queued
        // request can start even when this history turns out empty.
        dailyHistoryRequests.erase(requestId);
        daily->dailyRequestId = -1;
        const DailyHistorySummary& summary = daily->dailyAccumulator;
        daily->dailySummary = {summary.close, summary.high, summary.low};
        PumpHistoryQueue();
        // Any one of the three values missing counts as no history; the backoff is reset only
        // after a complete one.
        if (!summary.close || !summary.high || !summary.low) {
            // A symbol too new for a daily history still has its live values.
            FailHistory(*daily, IbkrHistoryKind::Daily, "IBKR returned no completed daily price history", {});
            return;
        }
        historyBackoff.Reset();
        daily->dailyComplete = true;
        daily->StopAwaiting(IbkrHistoryKind::Daily);
        ApplyDailyHistorySummary(summary, daily->quote);
        PublishComputedState();
        return;
    }
    IbkrSubscription* minute = FindSubscription(minuteHistoryRequests, requestId);
    // The minute request stays mapped after its end, so later updates still find the subscription;
    // an end arriving when staging is no longer active is ignored.
    if (!minute || !minute->stagingActive) {
        return;
    }
    minute->minuteRecord = minute->stagingRecord;
    minute->stagingActive = false;
    minute->minuteComplete = true;
    minute->StopAwaiting(IbkrHistoryKind::Minute);
    // Only these five minute-derived fields are copied, so the quote's other fields, which came
    // from live ticks during the load, are kept.
    for (const QuoteField field : {QuoteField::PremarketHigh, QuoteField::PremarketLow, QuoteField::OpeningRangeHigh,
                                   QuoteField::OpeningRangeLow, QuoteField::DailyOpen}) {
        minute->quote[field] = minute->stagingQuote[field];
    }
    PublishComputedState();
}

}  // namespace vantora::broker
