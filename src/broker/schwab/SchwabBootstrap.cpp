/*
 * Loads over REST everything a streamer session starts from: the streamer settings from the user
 * preferences, then for each symbol a quote, a year of daily bars and the last 24 hours of
 * one-minute candles. GetSchwabResource is the single authorised GET under all of these, and it
 * turns transport results and HTTP statuses into the Bootstrap codes. Each loader works on locals
 * and writes its outputs only once every step has succeeded, so a failed or cancelled step leaves
 * the caller's state as it was. RunBootstrapStep wraps the whole bootstrap with one forced token
 * refresh after a 401, and then publishes the outcome.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "broker/DailyHistory.h"
#include "broker/TextEncoders.h"
#include "broker/schwab/SchwabAuthorization.h"
#include "broker/schwab/SchwabClientImplementation.h"
#include "broker/schwab/SchwabRestResponses.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

// Pads to two digits only: 7 gives "07", while 123 is written in full.
void AppendTwoDigits(std::uint32_t value, std::string& out) {
    if (value < 10) {
        out += '0';
    }
    out += std::to_string(value);
}

}  // namespace

bool BuildMinuteHistoryUrl(std::string_view origin, std::string_view symbol, std::int64_t endSeconds,
                           std::string& url) {
    // The lower bound keeps startDate from going negative, and the upper bound keeps endSeconds
    // times 1000 inside int64. Example: 1000000 seconds gives endDate 1000000000 and startDate
    // 913600000.
    if (!IsValidSchwabSymbol(symbol) || endSeconds < 86400 || endSeconds > 9223372036854775LL) {
        return false;
    }
    try {
        const std::int64_t end = endSeconds * 1000;
        std::string text(origin);
        text += "/marketdata/v1/pricehistory?symbol=";
        AppendPercentEncoded(symbol, text);
        text += "&periodType=day&frequencyType=minute&frequency=1&startDate=";
        text += std::to_string(end - 86400000);
        text += "&endDate=";
        text += std::to_string(end);
        text += "&needExtendedHoursData=true&needPreviousClose=false";
        url = std::move(text);
        return true;
    } catch (...) {
        return false;
    }
}

void FormatIsoDateTime(const NewYorkDateTime& time, std::string& out) {
    // The year is written without padding; the other fields use AppendTwoDigits.
    out += std::to_string(time.year);
    out += '-';
    AppendTwoDigits(time.month, out);
    out += '-';
    AppendTwoDigits(time.day, out);
    out += 'T';
    AppendTwoDigits(time.hour, out);
    out += ':';
    AppendTwoDigits(time.minute, out);
    out += ':';
    AppendTwoDigits(time.second, out);
}

std::uint8_t SchwabMarketDataClient::Implementation::GetSchwabResource(std::string_view accessToken,
                                                                       const std::string& url, std::uint64_t token,
                                                                       std::string_view operation,
                                                                       sensitive::SensitiveString& body,
                                                                       SchwabFailure& error) {
    // A bad token is a final failure, so no retry is scheduled, and nothing is sent.
    if (!IsUsableBearerToken(accessToken)) {
        error.Set("The Schwab access token is invalid", false);
        return BootstrapFailed;
    }
    sensitive::SensitiveString authorization;
    try {
        authorization.append("Bearer ");
        authorization.append(accessToken);
    } catch (...) {
        error.Set("Preparing the Schwab authorization header failed", false);
        return BootstrapFailed;
    }
    SchwabHttpRequest request;
    request.method = SchwabHttpGet;
    request.url = url;
    // The header string lives in this frame until the method returns, which covers the whole send.
    request.authorization = authorization.view();
    request.operation = operation;
    request.maxResponseBytes = SchwabHttpMaxResponseBytes;
    SchwabHttpResponse response;
    std::string transportError;
    // Sending with the generation token lets a stop or a new symbol list cancel the request, which
    // comes back as Cancelled and is not treated as an error.
    const SchwabHttpSendResult sent = SendRequest(token, request, response, transportError);
    if (sent == SchwabHttpSendResult::Cancelled) {
        return BootstrapCancelled;
    }
    if (sent == SchwabHttpSendResult::Failed) {
        // A transport failure is always transient, so it is retried after the back-off.
        error.Set(std::move(transportError), true);
        return BootstrapFailed;
    }
    if (response.status == 401) {
        error.Set("Charles Schwab sign-in is required", false);
        return BootstrapSignInRequired;
    }
    if (response.status != 200) {
        // Only 429 and 5xx are retried, and the server's Retry-After is passed along for the
        // back-off to honour.
        error.Set(std::string(operation) + " returned HTTP status " + std::to_string(response.status),
                  IsTransientHttpStatus(response.status), response.retryAfter);
        return BootstrapFailed;
    }
    // The body is handed out only on 200; every other path leaves body as the caller gave it.
    body = std::move(response.body);
    return BootstrapDone;
}

std::uint8_t SchwabMarketDataClient::Implementation::LoadStreamerInfo(std::string_view accessToken, std::uint64_t token,
                                                                      StreamerInfo& info, SchwabFailure& error) {
    sensitive::SensitiveString body;
    // Only a result that parses as user preferences fills info; a parse failure is final.
    const std::uint8_t result = GetSchwabResource(accessToken, dependencies.apiOrigin + "/trader/v1/userPreference",
                                                  token, "Schwab user preference request", body, error);
    if (result != BootstrapDone) {
        return result;
    }
    if (ParseUserPreference(body.view(), info) != UserPreferenceParsed) {
        error.Set("Charles Schwab returned invalid Streamer preferences", false);
        return BootstrapFailed;
    }
    return BootstrapDone;
}

std::uint8_t SchwabMarketDataClient::Implementation::LoadQuote(std::string_view accessToken,
                                                               const EasternTimeZone& zone, std::uint64_t token,
                                                               SchwabSymbolState& state, NewYorkDate& sessionDate,
                                                               MinuteHistoryStats& stats, SchwabFailure& error) {
    const auto now = dependencies.clock->Now();
    // A missing or negative clock reading is final, because the New York date below depends on it.
    if (!now || *now < 0) {
        error.Set("The system clock is invalid", false);
        return BootstrapFailed;
    }
    const auto newYork = zone.ToEasternTime(*now);
    if (!newYork) {
        error.Set("The current New York market date is unavailable", false);
        return BootstrapFailed;
    }
    // This date becomes the symbol's session date, against which the daily window and the minute
    // bars are judged.
    const NewYorkDate date = newYork->Date();
    const std::string& symbol = state.quote.symbol;
    std::string url = dependencies.apiOrigin + "/marketdata/v1/quotes?symbols=";
    AppendPercentEncoded(symbol, url);
    url += "&fields=quote";
    sensitive::SensitiveString body;
    std::uint8_t result = GetSchwabResource(accessToken, url, token, "Schwab quote request", body, error);
    if (result != BootstrapDone) {
        return result;
    }
    Quote quote(symbol);
    SchwabQuoteTimes times;
    const int parsed = ParseQuotesResponse(body.view(), symbol, quote, times);
    // The quote body is dropped here, before the history requests fetch more data.
    body.Reset();
    SessionMinuteRecord record;
    MinuteHistoryStats counted;
    if (parsed == QuotesResponseUnknownSymbol) {
        // Schwab does not know this symbol: its row stays empty and the others carry on.
        LogUnknownSymbol(token, symbol);
        // An unknown symbol still gets a record moved onto today's date. Its history is not
        // loaded, so its row stays empty, and the bootstrap carries on as a success.
        SessionMinuteRecord::AdvanceSessionDate(record, date, quote);
    } else if (parsed != QuotesResponseChanged && parsed != QuotesResponseUnchanged) {
        error.Set("Charles Schwab returned an invalid quote response", false);
        return BootstrapFailed;
    } else {
        result = LoadPriceHistory(accessToken, symbol, *now, date, zone, token, quote, record, counted, error);
        if (result != BootstrapDone) {
            return result;
        }
    }
    // The state and all outputs are written only here, after every request for this symbol has
    // succeeded.
    state.quote = std::move(quote);
    state.quoteTime = times.quoteTime;
    state.tradeTime = times.tradeTime;
    state.sessionRecord = record;
    sessionDate = date;
    stats = counted;
    return BootstrapDone;
}

std::uint8_t SchwabMarketDataClient::Implementation::LoadPriceHistory(std::string_view accessToken,
                                                                      std::string_view symbol, std::int64_t now,
                                                                      const NewYorkDate& sessionDate,
                                                                      const EasternTimeZone& zone, std::uint64_t token,
                                                                      Quote& quote, SessionMinuteRecord& record,
                                                                      MinuteHistoryStats& stats, SchwabFailure& error) {
    std::string url = dependencies.apiOrigin + "/marketdata/v1/pricehistory?symbol=";
    AppendPercentEncoded(symbol, url);
    // needPreviousClose=true asks for a year of daily bars together with the previous close.
    url +=
        "&periodType=year&period=1&frequencyType=daily&frequency=1&needExtendedHoursData=false&needPreviousClose=true";
    sensitive::SensitiveString body;
    std::uint8_t result = GetSchwabResource(accessToken, url, token, "Schwab daily price history request", body, error);
    if (result != BootstrapDone) {
        return result;
    }
    std::vector<Candle> candles;
    if (ParsePriceHistory(body.view(), symbol, candles) != PriceHistoryParsed) {
        error.Set("Charles Schwab returned invalid daily price history", false);
        return BootstrapFailed;
    }
    body.Reset();
    DailyHistorySummary summary;
    bool anyMerged = false;
    for (const Candle& candle : candles) {
        // Candle times are in milliseconds and the zone conversion takes seconds, hence the
        // division by 1000.
        const auto time = zone.ToEasternTime(candle.datetime / 1000);
        if (!time) {
            error.Set("Charles Schwab returned an invalid daily timestamp", false);
            return BootstrapFailed;
        }
        // Bars outside the daily window of the session date are skipped rather than rejected.
        if (!IsInDailyWindow(sessionDate, time->Date())) {
            continue;
        }
        if (!DailyHistorySummary::MergeDailyBar(summary, candle.datetime, candle.high, candle.low, candle.close)) {
            error.Set("Charles Schwab returned an invalid completed daily bar", false);
            return BootstrapFailed;
        }
        // anyMerged tells ApplyDailySummaryToRow whether the summary holds any bar at all.
        anyMerged = true;
    }
    // The work is done on a copy and a fresh record, so any failure below leaves the caller's
    // quote and record unchanged.
    Quote copy = quote;
    SessionMinuteRecord newRecord;
    if (SessionMinuteRecord::AdvanceSessionDate(newRecord, sessionDate, copy) == QuoteUpdateInvalid) {
        error.Set("The active New York market date is invalid", false);
        return BootstrapFailed;
    }
    ApplyDailySummaryToRow(summary, anyMerged, copy);

    // now is at least 0 here, but a value under 86400 or past the int64 bound still fails, and url
    // keeps the daily URL.
    if (!BuildMinuteHistoryUrl(dependencies.apiOrigin, symbol, now, url)) {
        error.Set("Preparing the Schwab minute price history request failed", false);
        return BootstrapFailed;
    }
    result = GetSchwabResource(accessToken, url, token, "Schwab minute price history request", body, error);
    if (result != BootstrapDone) {
        return result;
    }
    if (ParsePriceHistory(body.view(), symbol, candles) != PriceHistoryParsed) {
        error.Set("Charles Schwab returned invalid minute price history", false);
        return BootstrapFailed;
    }
    const LinuxSchwabTimeConverter converter(zone);
    MinuteHistoryStats counted;
    switch (ApplyMinuteCandles(candles, sessionDate, converter, copy, newRecord, counted)) {
    case MinuteCandlesApplied:
        break;
    case MinuteCandlesBadTime:
        error.Set("Charles Schwab returned an invalid minute timestamp", false);
        return BootstrapFailed;
    // Every result other than Applied and BadTime is reported as a bad minute bar.
    default:
        error.Set("Charles Schwab returned an invalid session minute bar", false);
        return BootstrapFailed;
    }
    quote = std::move(copy);
    record = newRecord;
    stats = counted;
    return BootstrapDone;
}

std::uint8_t SchwabMarketDataClient::Implementation::BootstrapSession(const SubscriptionRequest& request,
                                                                      const EasternTimeZone& zone,
                                                                      BootstrapOutput& output, SchwabFailure& error) {
    // The token of this bootstrap; a refresh in the middle would not change it.
    const sensitive::SensitiveString accessToken(session->tokens.accessToken.view());
    // Streamer settings are loaded before any quote; a failure here ends the bootstrap before any
    // symbol is fetched.
    StreamerInfo info;
    std::uint8_t result = LoadStreamerInfo(accessToken.view(), request.generation, info, error);
    if (result != BootstrapDone) {
        return result;
    }
    std::vector<SchwabSymbolState> states;
    std::vector<MinuteHistoryStats> stats;
    std::vector<NewYorkDate> dates;
    states.reserve(request.symbols.size());
    for (const auto& symbol : request.symbols) {
        SchwabSymbolState state;
        state.quote.symbol = symbol;
        NewYorkDate date;
        MinuteHistoryStats symbolStats;
        // Symbols are loaded one after another, and the first result that is not Done is returned
        // at once, with output still untouched.
        result = LoadQuote(accessToken.view(), zone, request.generation, state, date, symbolStats, error);
        if (result != BootstrapDone) {
            return result;
        }
        states.push_back(std::move(state));
        stats.push_back(symbolStats);
        dates.push_back(date);
    }
    // Every symbol must have been read on the same New York date. The dates can differ if midnight
    // passes during the loop, which is why the failure is transient: a retry reads them all again
    // on one date.
    for (const auto& date : dates) {
        if (date != dates.front()) {
            error.Set("Charles Schwab returned inconsistent market sessions", true);
            return BootstrapFailed;
        }
    }
    output.streamer = std::move(info);
    output.rows.clear();
    for (const auto& state : states) {
        output.rows.push_back(state.quote);
    }
    output.states = std::move(states);
    output.stats = std::move(stats);
    // With an empty symbol list, sessionDate is a default NewYorkDate.
    output.sessionDate = dates.empty() ? NewYorkDate{} : dates.front();
    return BootstrapDone;
}

bool SchwabMarketDataClient::Implementation::RunBootstrapStep(const SubscriptionRequest& request,
                                                              std::uint8_t firstCheck, const EasternTimeZone& zone,
                                                              std::vector<Quote>& rows, BootstrapOutput& output) {
    SchwabFailure error;
    std::uint8_t result = BootstrapSession(request, zone, output, error);
    // The refresh is forced at most once, and never when the first token check has just refreshed,
    // because a second refresh would not help a token that is already new.
    if (result == BootstrapSignInRequired && firstCheck != TokenCheckRefreshed) {
        error.Clear();
        const std::uint8_t check = EnsureAccessToken(request, true, error);
        // HandleTokenCheckResult returning false means the session has ended and its outcome is
        // already published.
        if (!HandleTokenCheckResult(request, rows, check, error)) {
            return false;
        }
        error.Clear();
        result = BootstrapSession(request, zone, output, error);
    }
    switch (result) {
    case BootstrapDone:
        break;
    case BootstrapSignInRequired:
        PublishSignInRequired(request, rows, std::move(error.text));
        return false;
    case BootstrapFailed:
        EndWithFailure(request, rows, std::move(error));
        return false;
    // Cancelled lands here and publishes nothing, because a stop or a newer list has taken over.
    default:
        return false;
    }
    rows = output.rows;
    // states and stats were pushed together in BootstrapSession, so the same index names the same
    // symbol.
    for (std::size_t i = 0; i < output.states.size(); ++i) {
        LogMinuteHistoryLoaded(output.states[i].quote.symbol, output.stats[i]);
    }
    return true;
}

void SchwabMarketDataClient::Implementation::LogUnknownSymbol(std::uint64_t token, const std::string& symbol) {
    // Retries and reconnects of the same list bootstrap again; the user hears of it once.
    if (token != unknownSymbolsGeneration) {
        unknownSymbolsGeneration = token;
        unknownSymbolsLogged.clear();
    }
    if (std::find(unknownSymbolsLogged.begin(), unknownSymbolsLogged.end(), symbol) != unknownSymbolsLogged.end()) {
        return;
    }
    // Logging failures are swallowed so they can never fail a bootstrap. The symbol is marked
    // before the log call, so a failed log is not tried again.
    try {
        unknownSymbolsLogged.push_back(symbol);
        LogSchwabEvent(DiagnosticLevel::Warning, "unknown_symbol", symbol,
                       "Charles Schwab does not know the symbol " + symbol);
    } catch (...) {
    }
}

void SchwabMarketDataClient::Implementation::LogMinuteHistoryLoaded(std::string_view symbol,
                                                                    const MinuteHistoryStats& stats) {
    // With no candles today the message reads "current_date_candles=0 earliest_new_york=none
    // latest_new_york=none".
    try {
        std::string message =
            "current_date_candles=" + std::to_string(stats.currentDateCandles) + " earliest_new_york=";
        if (stats.earliest) {
            FormatIsoDateTime(*stats.earliest, message);
        } else {
            message += "none";
        }
        message += " latest_new_york=";
        if (stats.latest) {
            FormatIsoDateTime(*stats.latest, message);
        } else {
            message += "none";
        }
        LogSchwabEvent(DiagnosticLevel::Info, "minute_history_loaded", symbol, message);
    } catch (...) {
    }
}

}  // namespace vantora::broker
