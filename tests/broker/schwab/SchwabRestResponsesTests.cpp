/*
 * Exercises the parsers for REST answers: a single-equity quote, price-history candles and the
 * user-preference streamer entry. It also covers the daily-window and daily-summary helpers, and
 * applying today's minute candles to a quote row and its session record. Small string builders
 * produce well-formed bodies, and table-driven cases each break one rule and expect a specific
 * numeric result code. A rule checked throughout is that a refused input leaves the caller's
 * output object exactly as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/schwab/SchwabRestResponses.h"
#include "broker/schwab/SchwabStreamerRequests.h"
#include "broker/schwab/SchwabTestTime.h"

namespace {

namespace broker = vantora::broker;
using broker::QuoteField;
using vantora::test::NewYorkMs;
using vantora::test::SchwabSessionDate;

// The shape of Schwab's /marketdata/v1/quotes answer for one equity.
std::string QuotesBody(const std::string& symbol, const std::string& quoteMembers) {
    return R"({")" + symbol + R"(":{"assetMainType":"EQUITY","symbol":")" + symbol + R"(","realtime":true,"quote":{)" +
           quoteMembers + R"(},"reference":{"exchange":"Q"}}})";
}

// Bundles the row and its times. The row starts as AAPL because the parser compares the row's
// symbol with the body, as the MSFT-row case in RefusedShapes shows.
struct QuoteRow {
    broker::Quote row{"AAPL"};
    broker::SchwabQuoteTimes times;
    int Parse(const std::string& body, const std::string& symbol = "AAPL") {
        return broker::ParseQuotesResponse(body, symbol, row, times);
    }
    double Price(QuoteField field) const { return row[field].AsDouble(); }
};

TEST(SchwabQuotesResponse, EveryFieldWithSizesInShares) {
    QuoteRow quote;
    const std::string body = QuotesBody(
        "AAPL", R"("52WeekHigh":260.1,"52WeekLow":164.08,"askPrice":190.7,"askSize":5,"bidPrice":190.5,"bidSize":3,)"
                R"("closePrice":189.75,"highPrice":191.2,"lastPrice":190.6,"lastSize":1,"lowPrice":188.9,)"
                R"("mark":190.6,"quoteTime":1781532000000,"securityStatus":"Normal","totalVolume":1200300,)"
                R"("tradeTime":1781532000500)");
    ASSERT_EQ(quote.Parse(body), broker::QuotesResponseChanged);
    EXPECT_DOUBLE_EQ(quote.Price(QuoteField::Last), 190.6);
    EXPECT_DOUBLE_EQ(quote.Price(QuoteField::Bid), 190.5);
    EXPECT_DOUBLE_EQ(quote.Price(QuoteField::Ask), 190.7);
    // askSize 5 and bidSize 3 come back as 500 and 300, so sizes are multiplied by 100, while
    // totalVolume is kept as sent.
    EXPECT_EQ(quote.row[QuoteField::BidSize].AsInteger(), 300u) << "round lots, as the stream sends them";
    EXPECT_EQ(quote.row[QuoteField::AskSize].AsInteger(), 500u);
    EXPECT_EQ(quote.row[QuoteField::Volume].AsInteger(), 1200300u);
    EXPECT_DOUBLE_EQ(quote.Price(QuoteField::High), 191.2);
    EXPECT_DOUBLE_EQ(quote.Price(QuoteField::Low), 188.9);
    EXPECT_DOUBLE_EQ(quote.Price(QuoteField::PreviousClose), 189.75);
    EXPECT_DOUBLE_EQ(quote.Price(QuoteField::FiftyTwoWeekHigh), 260.1);
    EXPECT_DOUBLE_EQ(quote.Price(QuoteField::FiftyTwoWeekLow), 164.08);
    EXPECT_EQ(quote.row.status, broker::TradingStatusTrading);
    EXPECT_EQ(quote.times.quoteTime, 1781532000000u);
    EXPECT_EQ(quote.times.tradeTime, 1781532000500u);
    // Parsing the identical body again reports no change rather than a fresh write.
    EXPECT_EQ(quote.Parse(body), broker::QuotesResponseUnchanged);

    // A zero bid clears the stored bid instead of storing 0, and an unrecognised status text
    // resets the status to not reported.
    EXPECT_EQ(quote.Parse(QuotesBody("AAPL", R"("bidPrice":0,"securityStatus":"Unknown")")),
              broker::QuotesResponseChanged);
    EXPECT_FALSE(quote.row[QuoteField::Bid].present);
    EXPECT_EQ(quote.row.status, broker::TradingStatusNotReported);
    // This quoteTime is one millisecond earlier than the stored one, so the whole body is dropped
    // as stale and the bid of 1 is never written.
    EXPECT_EQ(quote.Parse(QuotesBody("AAPL", R"("quoteTime":1781531999999,"bidPrice":1)")),
              broker::QuotesResponseStale);
    EXPECT_FALSE(quote.row[QuoteField::Bid].present);
}

TEST(SchwabQuotesResponse, ZeroRequiredPricesAreAbsentNotFatal) {
    QuoteRow quote;
    // Zero for these four prices is taken as no value: the fields stay absent, but the body still
    // counts as a change through the nonzero bid.
    ASSERT_EQ(quote.Parse(QuotesBody("AAPL", R"("lastPrice":0,"closePrice":0,"52WeekHigh":0,"52WeekLow":0,)"
                                             R"("bidPrice":12.5)")),
              broker::QuotesResponseChanged);
    for (const QuoteField field :
         {QuoteField::Last, QuoteField::PreviousClose, QuoteField::FiftyTwoWeekHigh, QuoteField::FiftyTwoWeekLow}) {
        EXPECT_FALSE(quote.row[field].present) << static_cast<int>(field);
    }
    EXPECT_DOUBLE_EQ(quote.Price(QuoteField::Bid), 12.5);
}

TEST(SchwabQuotesResponse, AnUnknownSymbolIsToldApartFromABrokenAnswer) {
    // One body can carry a good quote for AAPL and an invalidSymbols list naming another symbol.
    const std::string mixed = R"({"AAPL":{"quote":{"lastPrice":190.6}},"errors":{"invalidSymbols":["ZZZZ"]}})";
    QuoteRow known;
    EXPECT_EQ(known.Parse(mixed), broker::QuotesResponseChanged);
    QuoteRow unknown;
    unknown.row = broker::Quote("ZZZZ");
    // The outcome depends on whether the requested symbol is listed under invalidSymbols. If it is
    // listed, the result is UnknownSymbol even when other quotes are present; if it is neither
    // listed nor quoted, the result is SymbolNotFound.
    EXPECT_EQ(unknown.Parse(R"({"errors":{"invalidSymbols":["ZZZZ"]}})", "ZZZZ"), broker::QuotesResponseUnknownSymbol);
    EXPECT_EQ(unknown.Parse(mixed, "ZZZZ"), broker::QuotesResponseUnknownSymbol);
    EXPECT_FALSE(unknown.row[QuoteField::Last].present);
    QuoteRow other;
    EXPECT_EQ(other.Parse(R"({"errors":{"invalidSymbols":["ZZZZ"]}})"), broker::QuotesResponseSymbolNotFound);
}

TEST(SchwabQuotesResponse, RefusedShapes) {
    std::string oversize = QuotesBody("AAPL", R"("lastPrice":1)");
    // Pads with spaces to exactly one byte past MaxQuotesResponseBytes, so only the size limit is
    // broken.
    oversize.append(broker::MaxQuotesResponseBytes + 1 - oversize.size(), ' ');
    // Each body breaks one rule: no quote object, no usable price, the wrong symbol, the size
    // limit, an inverted high/low or 52-week pair, a duplicate key at any level, a negative or
    // overflowing size, a string price, or truncated JSON. 184467440737095517 times 100 is
    // 18446744073709551700, past the 64-bit maximum of 18446744073709551615.
    const std::pair<std::string, int> cases[] = {
        {R"({"AAPL":{"symbol":"AAPL"}})", 3},
        {QuotesBody("AAPL", R"("mark":1)"), 3},
        {QuotesBody("MSFT", R"("lastPrice":1)"), 4},
        {oversize, 5},
        {"", 5},
        {QuotesBody("AAPL", R"("highPrice":5,"lowPrice":6)"), 5},
        {QuotesBody("AAPL", R"("52WeekHigh":5,"52WeekLow":6)"), 5},
        {QuotesBody("AAPL", R"("lastPrice":1,"lastPrice":2)"), 5},
        {QuotesBody("AAPL", R"("bidSize":-1)"), 5},
        {QuotesBody("AAPL", R"("bidSize":184467440737095517)"), 5},
        {QuotesBody("AAPL", R"("lastPrice":"1")"), 5},
        {R"({"AAPL":{"quote":{"lastPrice":1}},"AAPL":{}})", 5},
        {R"({"AAPL":{"quote":{"lastPrice":1},"quote":{}}})", 5},
        {R"({"AAPL":{"quote":{"lastPrice":1}})", 5},
    };
    for (const auto& [body, result] : cases) {
        QuoteRow quote;
        EXPECT_EQ(quote.Parse(body), result) << body.substr(0, 80);
        EXPECT_FALSE(quote.row[QuoteField::Last].present) << body.substr(0, 80);
    }
    QuoteRow mismatched;
    mismatched.row = broker::Quote("MSFT");
    // A row that already holds MSFT refuses an AAPL body with the same code as a body for the
    // wrong symbol.
    EXPECT_EQ(mismatched.Parse(QuotesBody("AAPL", R"("lastPrice":1)")), 4);
}

std::string Candle(std::uint64_t ms, double open, double high, double low, double close) {
    return R"({"open":)" + std::to_string(open) + R"(,"high":)" + std::to_string(high) + R"(,"low":)" +
           std::to_string(low) + R"(,"close":)" + std::to_string(close) + R"(,"volume":1000,"datetime":)" +
           std::to_string(ms) + "}";
}

std::string History(const std::string& symbol, const std::string& candles) {
    return R"({"candles":[)" + candles + R"(],"symbol":")" + symbol + R"(","empty":false})";
}

TEST(SchwabPriceHistory, CandlesAreReadInOrder) {
    std::vector<broker::Candle> candles;
    ASSERT_EQ(
        broker::ParsePriceHistory(History("AAPL", Candle(1000, 10, 11, 9, 10.5) + "," + Candle(2000, 10.5, 12, 10, 11)),
                                  "AAPL", candles),
        broker::PriceHistoryParsed);
    ASSERT_EQ(candles.size(), 2u);
    EXPECT_EQ(candles[1].datetime, 2000);
    EXPECT_DOUBLE_EQ(candles[1].high, 12.0);
    EXPECT_DOUBLE_EQ(candles[0].close, 10.5);
    // An empty candles array is a success and empties the output vector, so earlier contents are
    // replaced, not appended to.
    EXPECT_EQ(broker::ParsePriceHistory(History("AAPL", ""), "AAPL", candles), broker::PriceHistoryParsed);
    EXPECT_TRUE(candles.empty());
}

TEST(SchwabPriceHistory, RefusedHistories) {
    std::string many;
    // 4097 strictly increasing, well-formed candles, refused only for their count.
    for (int index = 1; index <= 4097; ++index) {
        many += (index > 1 ? "," : "") + Candle(static_cast<std::uint64_t>(index), 10, 11, 9, 10);
    }
    std::string oversize = History("AAPL", "");
    oversize.append(broker::MaxRestResponseBytes + 1 - oversize.size(), ' ');
    // A symbol mismatch, with or without candles, gives 6. Repeated or falling datetimes, close
    // above high, a zero open, a missing open, datetime 0, duplicate keys, a missing symbol or
    // candles member, or empty input give 8. One byte over MaxRestResponseBytes gives 9.
    const std::pair<std::string, int> cases[] = {
        {R"({"symbol":"MSFT"})", 6},
        {History("MSFT", Candle(1000, 10, 11, 9, 10)), 6},
        {History("AAPL", Candle(1000, 10, 11, 9, 10) + "," + Candle(1000, 10, 11, 9, 10)), 8},
        {History("AAPL", Candle(2000, 10, 11, 9, 10) + "," + Candle(1000, 10, 11, 9, 10)), 8},
        {History("AAPL", Candle(1000, 10, 11, 9, 12)), 8},
        {History("AAPL", Candle(1000, 0, 11, 9, 10)), 8},
        {History("AAPL", R"({"high":11,"low":9,"close":10,"datetime":1000})"), 8},
        {History("AAPL", R"({"open":10,"high":11,"low":9,"close":10,"datetime":0})"), 8},
        {History("AAPL", R"({"open":10,"open":10,"high":11,"low":9,"close":10,"datetime":5})"), 8},
        {History("AAPL", many), 8},
        {R"({"symbol":"AAPL"})", 8},
        {R"({"candles":[]})", 8},
        {R"({"symbol":"AAPL","symbol":"AAPL","candles":[]})", 8},
        {R"({"symbol":"AAPL","candles":[],"candles":[]})", 8},
        {"", 8},
        {oversize, 9},
    };
    for (const auto& [body, result] : cases) {
        // Each run starts with one default candle, so the check below can tell that a refused
        // parse left the vector alone.
        std::vector<broker::Candle> candles(1);
        EXPECT_EQ(broker::ParsePriceHistory(body, "AAPL", candles), result) << body.substr(0, 100);
        EXPECT_EQ(candles.size(), 1u) << "kept on failure";
    }
}

TEST(SchwabDailyHistory, WindowAndPrecedenceOfTheQuotesOwnValues) {
    // The session date itself lies outside the window, and the window's far edge falls between the
    // next two dates checked, one day apart.
    EXPECT_FALSE(broker::IsInDailyWindow(SchwabSessionDate, SchwabSessionDate));
    EXPECT_TRUE(broker::IsInDailyWindow(SchwabSessionDate, {2025, 6, 16}));  // 364 days before
    EXPECT_FALSE(broker::IsInDailyWindow(SchwabSessionDate, {2025, 6, 15}));
    EXPECT_TRUE(broker::IsInDailyWindow(SchwabSessionDate, {2026, 6, 12}));

    broker::DailyHistorySummary summary;
    ASSERT_TRUE(broker::DailyHistorySummary::MergeDailyBar(summary, 1, 120, 80, 100));
    broker::Quote row("AAPL");
    row[QuoteField::PreviousClose].SetDouble(101.5);
    // With the second argument false the summary is not applied at all. With true it fills the
    // 52-week range from the merged bar, 120 and 80, but keeps the row's own previous close of
    // 101.5.
    broker::ApplyDailySummaryToRow(summary, false, row);
    EXPECT_FALSE(row[QuoteField::FiftyTwoWeekHigh].present) << "nothing merged, nothing applied";
    broker::ApplyDailySummaryToRow(summary, true, row);
    EXPECT_DOUBLE_EQ(row[QuoteField::PreviousClose].AsDouble(), 101.5);
    EXPECT_DOUBLE_EQ(row[QuoteField::FiftyTwoWeekHigh].AsDouble(), 120.0);
    EXPECT_DOUBLE_EQ(row[QuoteField::FiftyTwoWeekLow].AsDouble(), 80.0);
}

TEST(SchwabMinuteHistory, TodaysCandlesFillTheSessionRecordWholeOrNotAtAll) {
    const vantora::test::ZoneTimeConverter converter;
    broker::Quote row("AAPL");
    broker::SessionMinuteRecord record;
    record.sessionDate = SchwabSessionDate;
    broker::MinuteHistoryStats stats;
    const auto candle = [](std::uint64_t ms, double open, double high, double low) {
        return broker::Candle{static_cast<std::int64_t>(ms), open, high, low, low};
    };
    // Only two of the three candles count for the session date, as currentDateCandles shows, and
    // the first is not among them. The 8:00 candle gives the premarket high of 12, and the 9:30
    // candle gives the opening-range low of 10 and the daily open of 11.
    const std::vector<broker::Candle> candles = {
        candle(NewYorkMs(15, 59, 0, -1), 50, 60, 40),
        candle(NewYorkMs(8, 0), 10, 12, 9),
        candle(NewYorkMs(9, 30), 11, 13, 10),
    };
    ASSERT_EQ(broker::ApplyMinuteCandles(candles, SchwabSessionDate, converter, row, record, stats),
              broker::MinuteCandlesApplied);
    EXPECT_EQ(stats.currentDateCandles, 2u);
    EXPECT_EQ(stats.earliest->hour, 8u);
    EXPECT_EQ(stats.latest->minute, 30u);
    EXPECT_DOUBLE_EQ(row[QuoteField::PremarketHigh].AsDouble(), 12.0);
    EXPECT_DOUBLE_EQ(row[QuoteField::OpeningRangeLow].AsDouble(), 10.0);
    EXPECT_DOUBLE_EQ(row[QuoteField::DailyOpen].AsDouble(), 11.0);

    broker::Quote fresh("AAPL");
    broker::SessionMinuteRecord freshRecord;
    freshRecord.sessionDate = SchwabSessionDate;
    // The second candle opens at 8, below its own low of 9, so the whole list is refused. Neither
    // the row nor the record receives the valid first candle.
    const std::vector<broker::Candle> refused = {candle(NewYorkMs(8, 0), 10, 12, 9), candle(NewYorkMs(8, 1), 8, 12, 9)};
    EXPECT_EQ(broker::ApplyMinuteCandles(refused, SchwabSessionDate, converter, fresh, freshRecord, stats),
              broker::MinuteCandlesRefused);
    EXPECT_FALSE(fresh[QuoteField::PremarketHigh].present);
    EXPECT_FALSE(freshRecord.premarket[240].present);
    EXPECT_EQ(stats.currentDateCandles, 2u) << "stats kept from the earlier call";
}

std::string Preference(const std::string& entries) {
    return R"({"accounts":[{"accountNumber":"1234","primaryAccount":true}],"streamerInfo":[)" + entries +
           R"(],"offers":[{"level2Permissions":true}]})";
}

// The extra member carries a nested object and array that the parser has to skip over.
std::string Entry(const std::string& channel = "N9") {
    return R"({"streamerSocketUrl":"wss://streamer-api.schwab.com/ws","schwabClientCustomerId":"cust",)"
           R"("schwabClientCorrelId":"corr-1","schwabClientChannel":")" +
           channel + R"(","schwabClientFunctionId":"APIAPP","extra":{"x":[1]}})";
}

TEST(SchwabUserPreference, TheSingleStreamerEntry) {
    broker::StreamerInfo info;
    ASSERT_EQ(broker::ParseUserPreference(Preference(Entry()), info), broker::UserPreferenceParsed);
    EXPECT_EQ(info.socketUrl, "wss://streamer-api.schwab.com/ws");
    EXPECT_EQ(info.customerId, "cust");
    EXPECT_EQ(info.correlId, "corr-1");
    EXPECT_EQ(info.channel, "N9");
    EXPECT_EQ(info.functionId, "APIAPP");
    EXPECT_TRUE(broker::IsStreamerInfoComplete(info));

    std::string oversize = Preference(Entry());
    oversize.append(broker::MaxRestResponseBytes + 1 - oversize.size(), ' ');
    // Refused with 8: two entries, none, an empty or tab-containing channel, an entry missing most
    // fields, no accounts-only body's streamerInfo, or a duplicated streamerInfo key. One byte
    // over MaxRestResponseBytes gives 9.
    const std::pair<std::string, int> cases[] = {
        {Preference(Entry() + "," + Entry()), 8},
        {Preference(""), 8},
        {Preference(Entry("")), 8},
        {Preference(Entry("N\t9")), 8},
        {Preference(R"({"streamerSocketUrl":"wss://x"})"), 8},
        {R"({"accounts":[]})", 8},
        {R"({"streamerInfo":[],"streamerInfo":[]})", 8},
        {"", 8},
        {oversize, 9},
    };
    for (const auto& [body, result] : cases) {
        // Prefilled info must come back unchanged after a refusal, and the channel member is the
        // one compared.
        broker::StreamerInfo kept{"a", "b", "c", "d", "e"};
        EXPECT_EQ(broker::ParseUserPreference(body, kept), result) << body.substr(0, 100);
        EXPECT_EQ(kept.channel, "d");
    }
}

}  // namespace
