#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "broker/DailyHistory.h"
#include "broker/EasternTime.h"
#include "broker/MarketData.h"
#include "broker/SessionMinuteRecord.h"
#include "broker/schwab/MinuteHistoryStats.h"
#include "broker/schwab/SchwabTimeConverter.h"
#include "broker/schwab/StreamerInfo.h"

namespace vantora::broker {

inline constexpr std::size_t MaxQuotesResponseBytes = 65536;
inline constexpr std::size_t MaxRestResponseBytes = 1048576;
inline constexpr std::size_t MaxPriceHistoryCandles = 4096;

// Unix milliseconds of the newest quote and trade a quote row holds.
struct SchwabQuoteTimes {
    std::optional<std::uint64_t> quoteTime;
    std::optional<std::uint64_t> tradeTime;
};

inline constexpr int QuotesResponseChanged = 0;
inline constexpr int QuotesResponseUnchanged = 1;
inline constexpr int QuotesResponseStale = 2;
inline constexpr int QuotesResponseNoQuoteData = 3;
inline constexpr int QuotesResponseSymbolNotFound = 4;
inline constexpr int QuotesResponseInvalid = 5;
// Schwab answered 200 and listed the symbol under "errors"/"invalidSymbols": it has no quote, and the
// other symbols carry on.
inline constexpr int QuotesResponseUnknownSymbol = 6;

// Reads the "quote" object of symbol into row and times; they change only on 0.
int ParseQuotesResponse(std::string_view body, std::string_view symbol, Quote& row, SchwabQuoteTimes& times);

// One price-history candle: datetime in Unix milliseconds, prices above 0 and nested in high and low.
struct Candle {
    std::int64_t datetime = 0;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
};

inline constexpr int PriceHistoryParsed = 0;
inline constexpr int PriceHistoryOtherSymbol = 6;
inline constexpr int PriceHistoryInvalid = 8;
inline constexpr int PriceHistoryTooLarge = 9;
// Candles strictly ascending in time; out is replaced only on 0.
int ParsePriceHistory(std::string_view body, std::string_view symbol, std::vector<Candle>& out);

// The year of completed days before the session date: session date - 364 <= candle date < session date.
bool IsInDailyWindow(const NewYorkDate& sessionDate, const NewYorkDate& candleDate) noexcept;

// Previous close and the 52-week range from the daily history, only where the quote left them empty.
void ApplyDailySummaryToRow(const DailyHistorySummary& summary, bool anyMerged, Quote& row);

inline constexpr int MinuteCandlesApplied = 0;
inline constexpr int MinuteCandlesBadTime = 1;
inline constexpr int MinuteCandlesRefused = 2;
// Today's minute candles into the premarket and opening-range record; all three outputs change only on 0.
int ApplyMinuteCandles(const std::vector<Candle>& candles, const NewYorkDate& sessionDate,
                       const SchwabTimeConverter& converter, Quote& row, SessionMinuteRecord& record,
                       MinuteHistoryStats& stats);

inline constexpr int UserPreferenceParsed = 0;
inline constexpr int UserPreferenceInvalid = 8;
inline constexpr int UserPreferenceTooLarge = 9;
// The single "streamerInfo" entry; out is written only on 0 and then passes IsStreamerInfoComplete.
int ParseUserPreference(std::string_view body, StreamerInfo& out);

bool NewYorkDateTimeLess(const NewYorkDateTime& left, const NewYorkDateTime& right) noexcept;

}  // namespace vantora::broker
