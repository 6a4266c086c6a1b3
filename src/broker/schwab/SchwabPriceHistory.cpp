/*
 * Parses a price-history answer into candles and merges history into a quote row.
 * ParsePriceHistory checks the body's symbol and candle array and uses ParseCandle on each
 * element; ApplyMinuteCandles folds today's minute candles into a row and its session record, and
 * ApplyDailySummaryToRow fills daily-history fields the row lacks. Each of these builds its result
 * in locals and writes the caller's outputs only once the whole input is accepted, so a refused
 * answer leaves the vector, row, record and stats as they were. IsInDailyWindow and
 * NewYorkDateTimeLess are the date tests that go with them.
 */
#include <limits>

#include "broker/JsonReader.h"
#include "broker/schwab/SchwabRestResponses.h"

namespace vantora::broker {
namespace {

// Fails when target was already filled by an earlier member of the same name or when the value is
// not a number, so a repeated "open" refuses the candle instead of overwriting it.
bool ReadOnce(std::string_view value, std::optional<double>& target) {
    if (target) {
        return false;
    }
    target = JsonReadDouble(value);
    return target.has_value();
}

std::optional<Candle> ParseCandle(std::string_view element) {
    std::optional<std::uint64_t> datetime;
    std::optional<double> open, high, low, close;
    bool datetimeSeen = false;
    JsonCursor cursor = JsonBeginObject(element);
    while (const auto member = JsonNextMember(cursor)) {
        const std::string_view name = member->key;
        bool accepted = true;
        // A second "datetime" is refused even when both copies parse; members with other names
        // leave accepted true and are ignored.
        if (name == "datetime") {
            accepted = !datetimeSeen;
            datetimeSeen = true;
            datetime = JsonReadUnsigned(member->value);
            accepted = accepted && datetime.has_value();
        } else if (name == "open") {
            accepted = ReadOnce(member->value, open);
        } else if (name == "high") {
            accepted = ReadOnce(member->value, high);
        } else if (name == "low") {
            accepted = ReadOnce(member->value, low);
        } else if (name == "close") {
            accepted = ReadOnce(member->value, close);
        }
        if (!accepted) {
            return std::nullopt;
        }
    }
    // The cursor test catches an object that stops being valid JSON part-way; all five fields are
    // required.
    if (!JsonCursorValid(cursor) || !datetime || !open || !high || !low || !close) {
        return std::nullopt;
    }
    // The datetime must fit in int64 for the cast at the return, so 2^63 and above are refused, as
    // is 0.
    constexpr auto MaxDatetime = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negated comparisons also refuse NaN prices; open and close must lie within [low, high],
    // e.g. high 12, low 9, open 10, close 12.5 is refused because close exceeds high.
    if (*datetime < 1 || *datetime > MaxDatetime || !(*open > 0.0) || !(*high > 0.0) || !(*low > 0.0) ||
        !(*close > 0.0) || *high < *low || *open > *high || *open < *low || *close > *high || *close < *low) {
        return std::nullopt;
    }
    return Candle{static_cast<std::int64_t>(*datetime), *open, *high, *low, *close};
}

}  // namespace

// Empty input is invalid, and the size limit is checked before any parsing.
int ParsePriceHistory(std::string_view body, std::string_view symbol, std::vector<Candle>& out) {
    if (body.empty() || symbol.empty()) {
        return PriceHistoryInvalid;
    }
    if (body.size() > MaxRestResponseBytes) {
        return PriceHistoryTooLarge;
    }
    // Both members are held as raw views so the candles are only parsed after the symbol is known
    // to match.
    std::optional<std::string_view> named;
    std::optional<std::string_view> candles;
    bool malformed = false;
    JsonCursor cursor = JsonBeginObject(body);
    while (const auto member = JsonNextMember(cursor)) {
        if (member->key == "symbol") {
            const auto text = JsonReadString(member->value);
            // A repeated "symbol" or one that is not a string fails at once.
            if (named || !text) {
                return PriceHistoryInvalid;
            }
            named = text;
        } else if (member->key == "candles") {
            // A repeated "candles" is only noted here so that the symbol test below can still
            // report the other-symbol case first.
            malformed = malformed || candles.has_value();
            candles = member->value;
        }
    }
    if (!named) {
        return PriceHistoryInvalid;
    }
    // The wrong symbol is told apart from a broken body, whatever else is wrong with it.
    if (*named != symbol) {
        return PriceHistoryOtherSymbol;
    }
    if (malformed || !JsonCursorValid(cursor) || !candles) {
        return PriceHistoryInvalid;
    }
    std::vector<Candle> parsed;
    JsonCursor elements = JsonBeginArray(*candles);
    while (const auto element = JsonNextElement(elements)) {
        // The check runs before each element is parsed, so the 4097th candle refuses the whole
        // answer rather than truncating it.
        if (parsed.size() == MaxPriceHistoryCandles) {
            return PriceHistoryInvalid;
        }
        const auto candle = ParseCandle(*element);
        // Times must strictly rise: a candle at or before the previous one's datetime refuses the
        // answer.
        if (!candle || (!parsed.empty() && candle->datetime <= parsed.back().datetime)) {
            return PriceHistoryInvalid;
        }
        parsed.push_back(*candle);
    }
    if (!JsonCursorValid(elements)) {
        return PriceHistoryInvalid;
    }
    // The only write to out, reached after every element and the array cursor passed.
    out = std::move(parsed);
    return PriceHistoryParsed;
}

bool IsInDailyWindow(const NewYorkDate& sessionDate, const NewYorkDate& candleDate) noexcept {
    // An empty result from AddDays makes the test false; the session date itself is excluded and
    // session date - 364 is included.
    const auto start = AddDays(sessionDate, -364);
    return start && *start <= candleDate && candleDate < sessionDate;
}

void ApplyDailySummaryToRow(const DailyHistorySummary& summary, bool anyMerged, Quote& row) {
    if (!anyMerged) {
        return;
    }
    // The summary is applied to a scratch quote seeded with only the row's High and Low, and just
    // the three fields the row still lacks are copied back, so values the quote already carries
    // win over history.
    Quote scratch;
    scratch[QuoteField::High] = row[QuoteField::High];
    scratch[QuoteField::Low] = row[QuoteField::Low];
    ApplyDailyHistorySummary(summary, scratch);
    for (const QuoteField field :
         {QuoteField::PreviousClose, QuoteField::FiftyTwoWeekHigh, QuoteField::FiftyTwoWeekLow}) {
        if (!row[field].present && scratch[field].present) {
            row[field] = scratch[field];
        }
    }
}

// Compares year, then month, day, hour, minute and second in turn; equal values give false, a
// strict order.
bool NewYorkDateTimeLess(const NewYorkDateTime& left, const NewYorkDateTime& right) noexcept {
    if (left.year != right.year) {
        return left.year < right.year;
    }
    const std::uint32_t leftParts[] = {left.month, left.day, left.hour, left.minute, left.second};
    const std::uint32_t rightParts[] = {right.month, right.day, right.hour, right.minute, right.second};
    for (std::size_t index = 0; index < 5; ++index) {
        if (leftParts[index] != rightParts[index]) {
            return leftParts[index] < rightParts[index];
        }
    }
    return false;
}

int ApplyMinuteCandles(const std::vector<Candle>& candles, const NewYorkDate& sessionDate,
                       const SchwabTimeConverter& converter, Quote& row, SessionMinuteRecord& record,
                       MinuteHistoryStats& stats) {
    // Works on copies so a bad time or refused bar part-way leaves row, record and stats
    // untouched.
    Quote rowCopy = row;
    SessionMinuteRecord recordCopy = record;
    MinuteHistoryStats counted;
    for (const Candle& candle : candles) {
        // Candle times are Unix milliseconds; dividing by 1000 gives seconds, e.g. 1700000000123
        // becomes 1700000000.
        const auto time = converter.ToNewYorkTime(candle.datetime / 1000);
        if (!time) {
            return MinuteCandlesBadTime;
        }
        // Candles on other New York dates are skipped and not counted, though a bad time on any
        // candle still fails the call.
        if (time->Date() != sessionDate) {
            continue;
        }
        ++counted.currentDateCandles;
        // Earliest and latest are found by comparison, so they do not depend on the candles'
        // order.
        if (!counted.earliest || NewYorkDateTimeLess(*time, *counted.earliest)) {
            counted.earliest = time;
        }
        if (!counted.latest || NewYorkDateTimeLess(*counted.latest, *time)) {
            counted.latest = time;
        }
        if (SessionMinuteRecord::ApplyMinuteBar(recordCopy, *time, candle.open, candle.high, candle.low, rowCopy) ==
            QuoteUpdateInvalid) {
            return MinuteCandlesRefused;
        }
    }
    row = std::move(rowCopy);
    record = recordCopy;
    stats = counted;
    return MinuteCandlesApplied;
}

}  // namespace vantora::broker
