/*
 * Builds and sends the authenticated GET requests behind the Alpaca REST steps, and holds small
 * helpers that the snapshot and history code share. GetAlpacaResource adds the key headers through
 * AddAlpacaCredentialHeaders, then waits for the send and the body read through the operation
 * registry under the session token. On failure it leaves text in error and, if asked, fills a
 * retry hint saying whether the failure may pass and how long the server asked to wait. The date
 * formatter, the symbol URL builder and the bar-open check are used to build request URLs and to
 * validate bars elsewhere.
 */
#include <chrono>
#include <cstdio>

#include "broker/BrokerTransport.h"
#include "broker/JsonReader.h"
#include "broker/ReconnectBackoff.h"
#include "broker/TextEncoders.h"
#include "broker/alpaca/AlpacaRest.h"

namespace vantora::broker {

// Each field is range-checked on its own, which keeps the text at exactly ten characters: year
// 2024, month 3, day 7 gives "2024-03-07".
std::optional<std::string> FormatIsoDate(const NewYorkDate& date) {
    if (date.year < 1 || date.year > 9999 || date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) {
        return std::nullopt;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year), date.month, date.day);
    return std::string(text, 10);
}

std::string AlpacaSymbolUrl(std::string_view origin, std::string_view symbol) {
    std::string url(origin);
    url += "/v2/stocks/";
    // find_first_not_of returns npos for a symbol made only of dots, and also for an empty one;
    // the empty one appends nothing. ".." becomes "/v2/stocks/%2E%2E".
    if (symbol.find_first_not_of('.') == std::string_view::npos) {
        for (std::size_t i = 0; i < symbol.size(); ++i) {
            url += "%2E";
        }
    } else {
        AppendPercentEncoded(symbol, url);
    }
    return url;
}

bool AddAlpacaCredentialHeaders(transport::HttpRequestMessage& request, const AlpacaCredentials& credentials,
                                std::string& error) {
    // The credentials are validated before any header is added, so no request is built from
    // invalid credentials.
    if (!credentials.IsValid()) {
        error = "The configured Alpaca credentials are invalid";
        return false;
    }
    // TryAppendHeader can refuse a value or throw; both cases give the same error text.
    try {
        if (!request.TryAppendHeader("APCA-API-KEY-ID", credentials.keyId.view()) ||
            !request.TryAppendHeader("APCA-API-SECRET-KEY", credentials.secretKey.view())) {
            error = "The configured Alpaca credential headers are invalid";
            return false;
        }
        return true;
    } catch (...) {
        error = "The configured Alpaca credential headers are invalid";
        return false;
    }
}

namespace {

// Also compared against ExceedsSupportedSizeText(ReadingText) below to tell an oversized body from
// other read failures.
constexpr std::string_view ReadingText = "Reading the Alpaca HTTP response";

// A lost connection or a busy server may pass; a refusal or an answer too large will not.
void MarkTransient(AlpacaRetryHint* retry, std::optional<std::chrono::milliseconds> serverDelay = std::nullopt) {
    // A null hint means the caller does not want retry advice.
    if (retry) {
        retry->transient = true;
        retry->serverDelay = serverDelay;
    }
}

// Only 429 and 500-599 count as transient; any other non-200 status, such as 401 or 404, leaves
// transient false.
bool IsTransientStatus(int status) {
    return status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

bool GetAlpacaResource(transport::HttpClient& http, const AlpacaCredentials& credentials, const std::string& url,
                       transport::ActiveOperationRegistry& registry, std::uint64_t token, std::string_view what,
                       std::string& body, std::string& error, AlpacaRetryHint* retry) {
    // The hint is reset first, so a transient mark from an earlier call cannot survive a failure
    // here that is not transient.
    if (retry) {
        *retry = {};
    }
    try {
        transport::HttpRequestMessage request(transport::HttpMethod::Get, url);
        if (!AddAlpacaCredentialHeaders(request, credentials, error)) {
            return false;
        }
        const auto response =
            transport::AwaitRegisteredOperation(http.SendRequestAsync(request), registry, token, what, error);
        // The outer optional can be empty, or it can hold a null message; both count as a failed
        // send, and both are marked transient.
        if (!response || !*response) {
            // A generic text is filled in only when the await produced a wrapper but set no error
            // of its own.
            if (response && error.empty()) {
                error = transport::FailedText(what);
            }
            MarkTransient(retry);
            return false;
        }
        auto& message = **response;
        // Only 200 is success; any other status, 2xx included, takes the error path below.
        if (message.StatusCode() == 200) {
            if (transport::ReadHttpResponseBody(message, registry, token, AlpacaResponseBodyLimit, ReadingText, body,
                                                error, false)) {
                return true;
            }
            // A body over AlpacaResponseBodyLimit is final; any other read failure may pass.
            if (error != transport::ExceedsSupportedSizeText(ReadingText)) {
                MarkTransient(retry);
            }
            return false;
        }
        // Builds text such as "Alpaca snapshot request returned HTTP status 503". The error body
        // is read only to append Alpaca's numeric "code" member after " Alpaca code ".
        std::string text(what);
        text += " returned HTTP status ";
        text += std::to_string(message.StatusCode());
        std::string scratch;
        std::string readError;
        if (transport::ReadHttpResponseBody(message, registry, token, AlpacaResponseBodyLimit, ReadingText, scratch,
                                            readError, false)) {
            if (const auto code = JsonMemberUnsigned(scratch, "code")) {
                text += " Alpaca code ";
                text += std::to_string(*code);
            }
        } else if (!readError.empty()) {
            text += "; ";
            text += readError;
        }
        if (IsTransientStatus(message.StatusCode())) {
            // An absent or unparseable Retry-After still marks the failure transient, just with no
            // server delay.
            const auto retryAfter = message.Header("Retry-After");
            MarkTransient(retry, retryAfter ? ParseRetryAfterSeconds(*retryAfter) : std::nullopt);
        }
        error = std::move(text);
        return false;
    } catch (...) {
        error = transport::FailedText(what);
        return false;
    }
}

bool ReadBarOpen(std::string_view bar, double high, double low, double& open) noexcept {
    const auto value = JsonMemberDouble(bar, "o");
    // The checks are written as negated <= so that a NaN comparison also fails. High 10, low 9 and
    // "o" 9.5 pass; "o" 10.5 fails.
    if (!value || !IsAcceptablePrice(*value) || !IsAcceptablePrice(high) || !IsAcceptablePrice(low) || !(low <= high) ||
        !(low <= *value) || !(*value <= high)) {
        return false;
    }
    open = *value;
    return true;
}

bool CurrentNewYorkTime(const EasternTimeZone& timeZone, NewYorkDate& date, std::string& error) {
    // Floored to whole seconds because ToEasternTime takes a seconds count.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto local = timeZone.ToEasternTime(now.time_since_epoch().count());
    if (!local) {
        error = "Converting the current time to New York time failed";
        return false;
    }
    date = local->Date();
    return true;
}

DailyHistorySummary ToDailyHistorySummary(const AlpacaDailyHistory& history) {
    DailyHistorySummary summary;
    // Only the close and the yearly high and low are copied; the summary's other members keep
    // their defaults.
    summary.close = history.previousClose;
    summary.high = history.yearHigh;
    summary.low = history.yearLow;
    return summary;
}

// Gives one quote per state, in the same order.
std::vector<Quote> MakeQuotes(const std::vector<SymbolMarketState>& states) {
    std::vector<Quote> quotes;
    quotes.reserve(states.size());
    for (const auto& state : states) {
        quotes.push_back(state.quote);
    }
    return quotes;
}

}  // namespace vantora::broker
