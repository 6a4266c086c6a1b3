/*
 * Fetches historical bars for one symbol from the Alpaca REST API and folds them either into a
 * daily summary (previous close, year high and low) or into the current session's minute record
 * and quote. Each loader builds a first-page URL and hands a per-bar step to FetchBarPages, which
 * follows page tokens, checks each response's symbol, bar array and pagination state, and stops at
 * the first failure with context.error set. ReadHistoryBar applies the per-bar checks both kinds
 * share. Outputs are written only after every page succeeded, so a failed load leaves them
 * unchanged.
 */
#include <algorithm>
#include <functional>
#include <vector>

#include "broker/JsonReader.h"
#include "broker/TextEncoders.h"
#include "broker/alpaca/AlpacaJsonFields.h"
#include "broker/alpaca/AlpacaRest.h"

namespace vantora::broker {
namespace {

using namespace alpaca_fields;

// Used whenever a required price member is missing or not a number.
constexpr std::string_view MalformedEventText = "Alpaca returned a malformed market data event";

struct HistoryBar {
    UtcTimestamp time;
    NewYorkDateTime local;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
};

// The checks both bar kinds share, in the order their texts are given.
bool ReadHistoryBar(std::string_view bar, const EasternTimeZone& timeZone, std::string_view conversionText,
                    HistoryBar& out, std::string& error) {
    // The time is read first; a missing and an unparsable timestamp give different texts.
    const TimeRead read = ReadTime(bar, out.time);
    if (read != TimeRead::Ok) {
        error = TimeReadText(read);
        return false;
    }
    const auto high = JsonMemberDouble(bar, "h");
    const auto low = JsonMemberDouble(bar, "l");
    if (!high || !low) {
        error = MalformedEventText;
        return false;
    }
    // ReadBarOpen takes the already read high and low, so the open is read only after both exist;
    // its failure has its own text.
    if (!ReadBarOpen(bar, *high, *low, out.open)) {
        error = "Alpaca returned an invalid historical bar";
        return false;
    }
    const auto close = JsonMemberDouble(bar, "c");
    if (!close) {
        error = MalformedEventText;
        return false;
    }
    // The caller's text is reported on a failed conversion so daily and minute failures can be
    // told apart.
    const auto local = timeZone.ToEasternTime(out.time.seconds);
    if (!local) {
        error = conversionText;
        return false;
    }
    // Nothing in out except the time is written until every check has passed.
    out.high = *high;
    out.low = *low;
    out.close = *close;
    out.local = *local;
    return true;
}

using BarStep = std::function<bool(std::string_view bar)>;

// Requests pages until the server returns a null next_page_token, calling step for each bar in
// order. Every token is remembered, so a server that returns an earlier token is stopped with an
// error instead of looping, and the page cap bounds the total.
bool FetchBarPages(AlpacaSessionContext& context, std::string_view symbol, const std::string& firstPageUrl,
                   const BarStep& step) {
    std::vector<std::string> seenTokens;
    std::string token;
    std::string body;
    for (std::size_t page = 0;; ++page) {
        // Pages count from zero, so at most AlpacaMaxHistoryPages requests are made; this check
        // runs before the request that would exceed it.
        if (page == AlpacaMaxHistoryPages) {
            context.error = "Alpaca returned more historical pages than supported";
            return false;
        }
        std::string url = firstPageUrl;
        // The first request carries no token; later ones append the previous page's token,
        // percent-encoded.
        if (!token.empty()) {
            url += "&page_token=";
            AppendPercentEncoded(token, url);
        }
        if (!GetAlpacaResource(context.http, context.credentials, url, context.registry, context.token,
                               "Alpaca historical bars request", body, context.error, &context.retry)) {
            // The request's own error text is already in context.error.
            return false;
        }
        const auto responseSymbol = JsonMemberString(body, "symbol");
        // A missing symbol member counts the same as a different symbol.
        if (!responseSymbol || *responseSymbol != symbol) {
            context.error = "Alpaca returned historical bars for a different symbol";
            return false;
        }
        const auto bars = JsonFindMember(body, "bars");
        if (!bars) {
            context.error = "Alpaca returned a historical response without bars";
            return false;
        }
        // A null bars member is an empty page; pagination is still read below.
        if (!IsJsonNull(*bars)) {
            JsonCursor cursor = JsonBeginArray(*bars);
            if (!JsonCursorValid(cursor)) {
                context.error = "Alpaca returned an invalid historical bar array";
                return false;
            }
            while (const auto bar = JsonNextElement(cursor)) {
                // The step sets context.error itself before returning false.
                if (!step(*bar)) {
                    return false;
                }
            }
            // Checked again after the loop, since a malformed element also ends JsonNextElement
            // and would otherwise look like the array's end.
            if (!JsonCursorValid(cursor)) {
                context.error = "Alpaca returned an invalid historical bar array";
                return false;
            }
        }
        const auto next = JsonFindMember(body, "next_page_token");
        // An absent member is an error, while null is the normal last page.
        if (!next) {
            context.error = "Alpaca omitted the historical pagination state";
            return false;
        }
        if (IsJsonNull(*next)) {
            return true;
        }
        const auto nextToken = JsonReadString(*next);
        // An empty token is refused as well, since it would request the first page again.
        if (!nextToken || nextToken->empty()) {
            context.error = "Alpaca returned an invalid historical page token";
            return false;
        }
        if (std::find(seenTokens.begin(), seenTokens.end(), *nextToken) != seenTokens.end()) {
            context.error = "Alpaca repeated a historical page token";
            return false;
        }
        token.assign(*nextToken);
        seenTokens.push_back(token);
    }
}

}  // namespace

bool LoadAlpacaDailyHistory(AlpacaSessionContext& context, std::string_view symbol, const NewYorkDate& sessionDate,
                            AlpacaDailyHistory& history) {
    // The request covers 364 days before the session date through the session date; if the
    // subtraction fails, start is empty and so is its text, which is caught below before start is
    // dereferenced.
    const auto start = AddDays(sessionDate, -364);
    const auto startText = start ? FormatIsoDate(*start) : std::nullopt;
    const auto endText = FormatIsoDate(sessionDate);
    if (!startText || !endText) {
        context.error = "Preparing the Alpaca historical date range failed";
        return false;
    }
    std::string url = AlpacaSymbolUrl(context.restOrigin, symbol);
    // Daily bars are split-adjusted and sorted ascending, with up to 10000 per page.
    url += "/bars?timeframe=1Day&start=" + *startText + "&end=" + *endText +
           "&limit=10000&adjustment=split&feed=" + std::string(AlpacaCredentials::FeedName(context.credentials.feed)) +
           "&sort=asc";
    DailyHistorySummary summary;
    const auto step = [&](std::string_view text) {
        HistoryBar bar;
        if (!ReadHistoryBar(text, context.timeZone, "Converting an Alpaca daily bar to New York time failed", bar,
                            context.error)) {
            return false;
        }
        const NewYorkDate date = bar.local.Date();
        // Bars outside the window are skipped without failing; the session date itself is
        // excluded, so the current session's bar never becomes the previous close.
        if (date < *start || date >= sessionDate) {
            return true;
        }
        // A bar the summary rejects ends the whole load, not just that bar.
        if (!DailyHistorySummary::MergeDailyBar(summary, bar.time.seconds, bar.high, bar.low, bar.close)) {
            context.error = "Alpaca returned an invalid daily bar";
            return false;
        }
        return true;
    };
    if (!FetchBarPages(context, symbol, url, step)) {
        return false;
    }
    // Written only after every page succeeded.
    history.previousClose = summary.close;
    history.yearHigh = summary.high;
    history.yearLow = summary.low;
    return true;
}

bool LoadAlpacaMinuteHistory(AlpacaSessionContext& context, std::string_view symbol, const NewYorkDate& sessionDate,
                             SessionMinuteRecord& record, std::optional<std::int64_t>& lastMinuteBarTime,
                             Quote& quote) {
    const auto dateText = FormatIsoDate(sessionDate);
    if (!dateText) {
        context.error = "Preparing the Alpaca session date range failed";
        return false;
    }
    // Works on a fresh record, a fresh last time and a copy of the quote, so a failure leaves all
    // three of the caller's values untouched.
    SessionMinuteRecord newRecord;
    std::optional<std::int64_t> newLastTime;
    Quote newQuote = quote;
    // The new record is moved to the session date before any bar is applied.
    if (SessionMinuteRecord::AdvanceSessionDate(newRecord, sessionDate, newQuote) == QuoteUpdateInvalid) {
        context.error = "Preparing the US equity session failed";
        return false;
    }
    std::string url = AlpacaSymbolUrl(context.restOrigin, symbol);
    // Minute bars are unadjusted and requested from the session date with no end date.
    url += "/bars?timeframe=1Min&start=" + *dateText +
           "&limit=10000&adjustment=raw&feed=" + std::string(AlpacaCredentials::FeedName(context.credentials.feed)) +
           "&sort=asc";
    const auto step = [&](std::string_view text) {
        HistoryBar bar;
        if (!ReadHistoryBar(text, context.timeZone, "Converting an Alpaca minute bar to New York time failed", bar,
                            context.error)) {
            return false;
        }
        // Only bars dated on the session day move the last bar time, and only forward; bars from
        // other days still go to ApplyMinuteBar.
        if (bar.local.Date() == sessionDate && (!newLastTime || *newLastTime < bar.time.seconds)) {
            newLastTime = bar.time.seconds;
        }
        if (SessionMinuteRecord::ApplyMinuteBar(newRecord, bar.local, bar.open, bar.high, bar.low, newQuote) ==
            QuoteUpdateInvalid) {
            context.error = "Alpaca returned an invalid minute bar";
            return false;
        }
        return true;
    };
    if (!FetchBarPages(context, symbol, url, step)) {
        return false;
    }
    // Committed together only after all pages were read.
    record = newRecord;
    lastMinuteBarTime = newLastTime;
    quote = std::move(newQuote);
    return true;
}

}  // namespace vantora::broker
