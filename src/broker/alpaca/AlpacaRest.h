#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "broker/ActiveOperation.h"
#include "broker/DailyHistory.h"
#include "broker/EasternTime.h"
#include "broker/HttpClient.h"
#include "broker/alpaca/AlpacaCredentials.h"
#include "broker/alpaca/SymbolMarketState.h"

namespace vantora::broker {

inline constexpr std::uint64_t AlpacaResponseBodyLimit = 1048576;
// A history request that keeps handing out new page tokens is cut off here instead of running on.
inline constexpr std::size_t AlpacaMaxHistoryPages = 100;

// What a failed request says about trying again: a network failure, 429 or 5xx may pass; the server
// may name the wait.
struct AlpacaRetryHint {
    bool transient = false;
    std::optional<std::chrono::milliseconds> serverDelay;
};

// What every REST step of one stream session works with; a failing step leaves its text in error.
struct AlpacaSessionContext {
    transport::HttpClient& http;
    const AlpacaCredentials& credentials;
    transport::ActiveOperationRegistry& registry;
    std::uint64_t token;
    const EasternTimeZone& timeZone;
    std::string_view restOrigin;  // scheme and host, no trailing slash
    std::string& error;
    AlpacaRetryHint& retry;  // set by the failing request
};

struct AlpacaSnapshotDailyBar {
    UtcTimestamp time;
    std::optional<double> high;
    std::optional<double> low;
    std::optional<std::uint64_t> volume;
};

struct AlpacaSnapshotMinuteBar {
    UtcTimestamp time;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
};

struct ParsedAlpacaSnapshot {
    Quote quote;
    AlpacaTimeFields times;
    std::optional<AlpacaSnapshotDailyBar> dailyBar;
    std::optional<AlpacaSnapshotMinuteBar> minuteBar;
};

// "YYYY-MM-DD" for years 1-9999; empty otherwise.
std::optional<std::string> FormatIsoDate(const NewYorkDate& date);
// origin + "/v2/stocks/" + the percent-encoded symbol; a symbol of only dots has them encoded too, so
// it can never act as a "." or ".." path segment.
std::string AlpacaSymbolUrl(std::string_view origin, std::string_view symbol);

bool AddAlpacaCredentialHeaders(transport::HttpRequestMessage& request, const AlpacaCredentials& credentials,
                                std::string& error);
bool GetAlpacaResource(transport::HttpClient& http, const AlpacaCredentials& credentials, const std::string& url,
                       transport::ActiveOperationRegistry& registry, std::uint64_t token, std::string_view what,
                       std::string& body, std::string& error, AlpacaRetryHint* retry = nullptr);

// True when "o" is a number and open, high and low are positive, finite and nest.
bool ReadBarOpen(std::string_view bar, double high, double low, double& open) noexcept;

bool LoadAlpacaDailyHistory(AlpacaSessionContext& context, std::string_view symbol, const NewYorkDate& sessionDate,
                            AlpacaDailyHistory& history);
bool LoadAlpacaMinuteHistory(AlpacaSessionContext& context, std::string_view symbol, const NewYorkDate& sessionDate,
                             SessionMinuteRecord& record, std::optional<std::int64_t>& lastMinuteBarTime, Quote& quote);
bool ParseSnapshot(std::string_view body, std::string_view symbol, ParsedAlpacaSnapshot& snapshot, std::string& error);
bool LoadAlpacaSnapshot(AlpacaSessionContext& context, std::string_view symbol, const NewYorkDate& sessionDate,
                        Quote& quote, AlpacaTimeFields& times, std::optional<AlpacaSnapshotMinuteBar>& minuteBar);

bool ApplySessionDate(AlpacaSessionContext& context, SymbolMarketState& state, const NewYorkDate& date,
                      bool loadDailyHistory);
bool ApplySnapshot(AlpacaSessionContext& context, SymbolMarketState& state);
bool ReloadSymbolState(AlpacaSessionContext& context, SymbolMarketState& state);
bool CurrentNewYorkTime(const EasternTimeZone& timeZone, NewYorkDate& date, std::string& error);

DailyHistorySummary ToDailyHistorySummary(const AlpacaDailyHistory& history);

}  // namespace vantora::broker
