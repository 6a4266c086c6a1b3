/*
 * Drives broker::ApplyStreamEvent with hand-built JSON market data events for one symbol and
 * checks both its integer result and the quote fields it leaves. The fixture keeps one
 * SymbolMarketState, time zone, rollover slot and error string across the calls of a test, so each
 * expectation depends on the events applied before it. Helpers build trade, quote and bar events
 * from New York wall-clock times, which At turns into UTC strings. In these tests a result of 0
 * means the event changed nothing, 1 that it changed the state, and 4 that it failed with a
 * message in error; 2 and 3 appear only in the last test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "broker/alpaca/AlpacaStreamEvents.h"

namespace {

namespace broker = vantora::broker;
using broker::QuoteField;

// 2026-06-15 is a Monday in daylight-saving time: New York is UTC-4.
constexpr broker::NewYorkDate SessionDate{2026, 6, 15};

// Converts a New York time to the UTC text the stream sends by adding the four-hour daylight
// offset to the two-digit hour and keeping the rest, fractions included: At("09:34:59") gives hour
// 13 and ends in "T13:34:59Z", and At("03:59:59") ends in "T07:59:59Z". The date is never
// advanced, so callers pass times before 20:00, and the first two characters must be the hour
// digits.
std::string At(const char* newYorkTime, const char* date = "2026-06-15") {
    const int hour = std::stoi(std::string(newYorkTime, 2)) + 4;
    // Pads one-digit hours so the timestamp keeps its fixed width; after the shift this only
    // happens for New York hours 0 to 5, e.g. 03 becomes 07.
    std::string text = std::string(date) + "T" + (hour < 10 ? "0" : "") + std::to_string(hour) + (newYorkTime + 2);
    return text + "Z";
}

class StreamEventTest : public ::testing::Test {
protected:
    // Every state starts on the session day the tests use, so events on that day apply and a trade
    // on the next New York day counts as a rollover.
    StreamEventTest() : state("AAPL") { state.sessionRecord.sessionDate = SessionDate; }

    // Clears error first so each check sees only the message of this event; after the status loop,
    // error therefore holds the message of its last case. Apply itself does not reset rollover.
    int Apply(const std::string& event) {
        error.clear();
        return broker::ApplyStreamEvent(event, "AAPL", state, timeZone, rollover, error);
    }
    // Builds a trade with price p, tape z and the raw JSON text of the condition array c;
    // std::to_string writes the price with six decimals, e.g. 101.0 as 101.000000. The conditions
    // are pasted unquoted so tests can pass malformed arrays.
    static std::string Trade(const std::string& time, double price, const char* conditions = R"([])",
                             const char* tape = "C") {
        return R"({"T":"t","S":"AAPL","t":")" + time + R"(","p":)" + std::to_string(price) + R"(,"z":")" + tape +
               R"(","c":)" + conditions + "}";
    }
    // rest is pasted as raw JSON fields, so a test can leave a field out, as the malformed quote
    // without "as" does.
    static std::string QuoteEvent(const std::string& time, const char* rest) {
        return R"({"T":"q","S":"AAPL","t":")" + time + R"(",)" + rest + "}";
    }
    // kind is the event type letter, 'b' or 'u' in these tests; the close is set to the low, so
    // only open, high and low vary between bars.
    static std::string Bar(char kind, const std::string& time, double open, double high, double low) {
        return std::string(R"({"T":")") + kind + R"(","S":"AAPL","t":")" + time + R"(","o":)" + std::to_string(open) +
               R"(,"h":)" + std::to_string(high) + R"(,"l":)" + std::to_string(low) + R"(,"c":)" + std::to_string(low) +
               "}";
    }
    double Value(QuoteField field) const { return state.quote[field].AsDouble(); }
    bool Has(QuoteField field) const { return state.quote[field].present; }

    broker::EasternTimeZone timeZone;
    broker::SymbolMarketState state;
    // Set by ApplyStreamEvent when an event falls on a later New York day than sessionDate, as the
    // last test shows.
    std::optional<broker::NewYorkDate> rollover;
    std::string error;
};

// Sizes come back as the raw counts sent, 3 and 0. A zero bid price removes Bid while Ask stays,
// resending the same quote returns 0, and a quote missing "as" fails as malformed.
TEST_F(StreamEventTest, QuoteSizesStayInSharesAndZeroPricesMeanNoQuote) {
    EXPECT_EQ(Apply(QuoteEvent(At("10:00:00"), R"("bp":190.5,"ap":190.7,"bs":3,"as":0)")), 1);
    EXPECT_EQ(state.quote[QuoteField::BidSize].AsInteger(), 3u);
    EXPECT_EQ(state.quote[QuoteField::AskSize].AsInteger(), 0u);
    EXPECT_DOUBLE_EQ(Value(QuoteField::Bid), 190.5);

    EXPECT_EQ(Apply(QuoteEvent(At("10:00:01"), R"("bp":0,"ap":190.7,"bs":0,"as":2)")), 1);
    EXPECT_FALSE(Has(QuoteField::Bid));
    EXPECT_TRUE(Has(QuoteField::Ask));
    // Identical to the previous quote, so nothing changes.
    EXPECT_EQ(Apply(QuoteEvent(At("10:00:02"), R"("bp":0,"ap":190.7,"bs":0,"as":2)")), 0);

    EXPECT_EQ(Apply(QuoteEvent(At("10:00:03"), R"("bp":1,"ap":2,"bs":1)")), 4);
    EXPECT_EQ(error, "Alpaca returned a malformed market data event");
}

// The snapshot time is the UTC form of At("10:00:00"), so the first stream quote is not newer than
// the snapshot's and is dropped.
TEST_F(StreamEventTest, QuotesFollowTheirTimesAndTheSnapshotTime) {
    broker::UtcTimestamp snapshotTime{};
    snapshotTime.seconds = 1781532000;  // 2026-06-15T14:00:00Z
    state.times.lastQuoteTime = snapshotTime;
    state.times.quoteTimeFromSnapshot = true;
    const std::string same = QuoteEvent(At("10:00:00"), R"("bp":1,"ap":2,"bs":1,"as":1)");
    EXPECT_EQ(Apply(same), 0) << "a stream quote must be newer than the snapshot's";
    EXPECT_FALSE(Has(QuoteField::Bid));
    // Once a stream quote has been taken, a later one with an equal time still applies, while an
    // earlier one returns 0, leaving the bid of the last applied quote, 5.
    EXPECT_EQ(Apply(QuoteEvent(At("10:00:00.5"), R"("bp":3,"ap":4,"bs":1,"as":1)")), 1);
    EXPECT_EQ(Apply(QuoteEvent(At("10:00:00.5"), R"("bp":5,"ap":6,"bs":1,"as":1)")), 1) << "equal stream time";
    EXPECT_EQ(Apply(QuoteEvent(At("09:59:59"), R"("bp":7,"ap":8,"bs":1,"as":1)")), 0) << "late quote";
    EXPECT_DOUBLE_EQ(Value(QuoteField::Bid), 5.0);
}

// A trade at 09:34:59 enters the opening range but one at 09:35:00 only sets Last, so the window
// closes before 09:35. A fresh state then shows that a trade at 03:59:59 sets Last without
// starting a premarket range.
TEST_F(StreamEventTest, TradesFeedTheSessionRangesOnlyInsideTheirWindow) {
    EXPECT_EQ(Apply(Trade(At("09:34:59"), 101.0)), 1);
    EXPECT_DOUBLE_EQ(Value(QuoteField::OpeningRangeHigh), 101.0);
    EXPECT_EQ(Apply(Trade(At("09:35:00"), 150.0)), 1);
    EXPECT_DOUBLE_EQ(Value(QuoteField::Last), 150.0);
    EXPECT_DOUBLE_EQ(Value(QuoteField::OpeningRangeHigh), 101.0);

    broker::SymbolMarketState early("AAPL");
    early.sessionRecord.sessionDate = SessionDate;
    // After the swap the fixture holds the empty state and early holds the old one, so the later
    // checks see only the 03:59:59 trade.
    std::swap(state, early);
    EXPECT_EQ(Apply(Trade(At("03:59:59"), 99.0)), 1);
    EXPECT_DOUBLE_EQ(Value(QuoteField::Last), 99.0);
    EXPECT_FALSE(Has(QuoteField::PremarketHigh));
}

// Each case starts from a fresh state and sends an 08:00 trade, whose PremarketHigh shows whether
// the condition and tape pair counts toward the ranges; every case still returns 1.
TEST_F(StreamEventTest, TradeConditionsDecideEligibility) {
    struct Case {
        const char* conditions;
        const char* tape;
        bool counts;
    };
    const Case cases[] = {
        {R"(["@","T"])", "C", true}, {R"(["@","T"])", "A", false}, {R"(["Z"])", "B", false},
        {R"([])", "O", true},        {R"([" "])", "A", true},      {R"(["E"])", "C", false},
    };
    for (const auto& c : cases) {
        broker::SymbolMarketState fresh("AAPL");
        fresh.sessionRecord.sessionDate = SessionDate;
        state = fresh;
        EXPECT_EQ(Apply(Trade(At("08:00:00"), 50.0, c.conditions, c.tape)), 1);
        EXPECT_EQ(Has(QuoteField::PremarketHigh), c.counts) << c.conditions << " on " << c.tape;
    }
    struct Bad {
        std::string event;
        const char* text;
    };
    // In order: no "c" field, tape Q with a condition, a string instead of an array, a
    // two-character condition and a number in the array.
    const Bad bad[] = {
        {R"({"T":"t","S":"AAPL","t":")" + At("08:00:00") + R"(","p":5,"z":"C"})",
         "Alpaca returned a trade without aggregation metadata"},
        {Trade(At("08:00:01"), 5, R"(["@"])", "Q"), "Alpaca returned a trade without aggregation metadata"},
        {Trade(At("08:00:02"), 5, R"("@")"), "Alpaca returned an invalid trade condition array"},
        {Trade(At("08:00:03"), 5, R"(["@@"])"), "Alpaca returned an invalid trade condition"},
        {Trade(At("08:00:04"), 5, R"([1])"), "Alpaca returned an invalid trade condition"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(Apply(b.event), 4) << b.event;
        EXPECT_EQ(error, b.text) << b.event;
    }
    // The failing trades were still newer, so Last took their price first.
    EXPECT_DOUBLE_EQ(Value(QuoteField::Last), 5.0);
}

// The 09:31 bar sets the opening range to its high of 11, so a trade inside that minute leaves the
// range alone, while one at 09:32 raises it to 12 though Last is already 12.
TEST_F(StreamEventTest, MinuteBarsCoverTheirMinuteAndLateTradesStillWidenRanges) {
    EXPECT_EQ(Apply(Bar('b', At("09:31:00"), 10, 11, 9)), 1);
    EXPECT_EQ(Apply(Trade(At("09:31:20"), 12.0)), 1);
    EXPECT_DOUBLE_EQ(Value(QuoteField::OpeningRangeHigh), 11.0) << "the bar already covers 09:31";
    EXPECT_EQ(Apply(Trade(At("09:32:00"), 12.0)), 1) << "Last unchanged, but the range widens";
    EXPECT_DOUBLE_EQ(Value(QuoteField::OpeningRangeHigh), 12.0);

    // Repeating a completed "b" bar for 09:31 returns 0, but the "u" update with high 20 and low 8
    // widens both ends.
    EXPECT_EQ(Apply(Bar('b', At("09:31:00"), 10, 20, 9)), 0) << "a completed bar for a received minute";
    EXPECT_EQ(Apply(Bar('u', At("09:31:00"), 10, 20, 8)), 1) << "an updated bar widens it";
    EXPECT_DOUBLE_EQ(Value(QuoteField::OpeningRangeHigh), 20.0);
    EXPECT_DOUBLE_EQ(Value(QuoteField::OpeningRangeLow), 8.0);

    // Once bars have arrived, an 08:00 trade returns 0 and sets no premarket high.
    EXPECT_EQ(Apply(Trade(At("08:00:00"), 30.0)), 0) << "a later bar covers the premarket already";
    EXPECT_FALSE(Has(QuoteField::PremarketHigh));

    // An open of 30 above the high of 11 makes the bar invalid.
    EXPECT_EQ(Apply(Bar('b', At("09:36:00"), 30, 11, 9)), 4);
    EXPECT_EQ(error, "Alpaca returned an invalid minute-bar open");
}

// With no bar received, the 08:00 trade after the 09:00 one keeps Last at 13 but still raises
// PremarketHigh to 30.
TEST_F(StreamEventTest, LateTradesLeaveLastButWidenThePremarket) {
    EXPECT_EQ(Apply(Trade(At("09:00:00"), 13.0)), 1);
    EXPECT_EQ(Apply(Trade(At("08:00:00"), 30.0)), 1);
    EXPECT_DOUBLE_EQ(Value(QuoteField::Last), 13.0);
    EXPECT_DOUBLE_EQ(Value(QuoteField::PremarketHigh), 30.0);
}

// The first bar repeats the snapshot volume of 1000 and returns 0 with High still absent, though
// its high of 160 exceeds yearHigh. A volume of 1200 applies: Volume becomes 1200, the 52-week
// high and low widen from 150/90 to 160/80, and snapshotDailyVolume is cleared. A bar for an
// earlier day returns 0.
TEST_F(StreamEventTest, DailyBarsRespectTheSnapshotVolume) {
    broker::UtcTimestamp barTime{};
    barTime.seconds = 1781496000;  // 2026-06-15T04:00:00Z, New York midnight
    state.times.lastDailyBarTime = barTime;
    state.times.snapshotDailyVolume = 1000;
    state.dailyHistory.yearHigh = 150.0;
    state.dailyHistory.yearLow = 90.0;
    const std::string time = "2026-06-15T04:00:00Z";
    const auto daily = [&](const char* rest) { return R"({"T":"d","S":"AAPL","t":")" + time + R"(",)" + rest + "}"; };
    EXPECT_EQ(Apply(daily(R"("h":160,"l":100,"v":1000)")), 0);
    EXPECT_FALSE(Has(QuoteField::High));
    EXPECT_EQ(Apply(daily(R"("h":160,"l":80,"v":1200)")), 1);
    EXPECT_EQ(state.quote[QuoteField::Volume].AsInteger(), 1200u);
    EXPECT_DOUBLE_EQ(Value(QuoteField::FiftyTwoWeekHigh), 160.0);
    EXPECT_DOUBLE_EQ(Value(QuoteField::FiftyTwoWeekLow), 80.0);
    EXPECT_FALSE(state.times.snapshotDailyVolume);
    EXPECT_EQ(Apply(R"({"T":"d","S":"AAPL","t":"2026-06-12T04:00:00Z","h":1,"l":1,"v":1})"), 0) << "earlier day";
}

// Each case resets status to NotReported first, so a rejected event shows as unchanged. The listed
// tape and code pairs return 1 and set Halted or Trading, the codes "Z" and "22" on tape A return
// 0, and tape Q fails with 4.
TEST_F(StreamEventTest, StatusEventsSetTheTradingStatus) {
    struct Case {
        const char* tape;
        const char* code;
        int result;
        broker::TradingStatus status;
    };
    const Case cases[] = {
        {"B", "2", 1, broker::TradingStatusHalted},      {"B", "3", 1, broker::TradingStatusTrading},
        {"O", "P", 1, broker::TradingStatusHalted},      {"C", "T", 1, broker::TradingStatusTrading},
        {"A", "Z", 0, broker::TradingStatusNotReported}, {"A", "22", 0, broker::TradingStatusNotReported},
        {"Q", "2", 4, broker::TradingStatusNotReported},
    };
    for (const auto& c : cases) {
        state.quote.status = broker::TradingStatusNotReported;
        const std::string event = std::string(R"({"T":"s","S":"AAPL","sc":")") + c.code +
                                  R"(","t":"2026-06-15T14:00:00Z","z":")" + c.tape + R"("})";
        EXPECT_EQ(Apply(event), c.result) << c.tape << c.code;
        EXPECT_EQ(state.quote.status, c.status) << c.tape << c.code;
    }
    // Apply clears error on each call, so this is the message of the last case, tape Q.
    EXPECT_EQ(error, "Alpaca returned an invalid trading status event");
    // A status event for another symbol returns 0.
    EXPECT_EQ(Apply(R"({"T":"s","S":"MSFT","sc":"2","t":"2026-06-15T14:00:00Z","z":"B"})"), 0);
}

// A trade on the next New York day returns 3, stores that date in rollover and leaves Last absent.
// "c" and "x" events for AAPL return 2, the same "c" for MSFT returns 0, and an "n" event returns
// 0 even without a timestamp.
TEST_F(StreamEventTest, CommonChecksRolloverAndReloads) {
    EXPECT_EQ(Apply(Trade(At("09:00:00", "2026-06-16"), 5.0)), 3);
    ASSERT_TRUE(rollover);
    EXPECT_EQ(*rollover, (broker::NewYorkDate{2026, 6, 16}));
    EXPECT_FALSE(Has(QuoteField::Last));

    EXPECT_EQ(Apply(R"({"T":"c","S":"AAPL","t":"2026-06-15T14:00:00Z"})"), 2);
    EXPECT_EQ(Apply(R"({"T":"x","S":"AAPL","t":"2026-06-15T14:00:00Z"})"), 2);
    EXPECT_EQ(Apply(R"({"T":"c","S":"MSFT","t":"2026-06-15T14:00:00Z"})"), 0);
    EXPECT_EQ(Apply(R"({"T":"n","S":"AAPL"})"), 0);

    struct Bad {
        const char* event;
        const char* text;
    };
    // Unlike the "n" event, a "q" event fails on a missing symbol, a missing timestamp or one that
    // does not parse.
    const Bad bad[] = {
        {R"({"T":"q","t":"2026-06-15T14:00:00Z"})", "Alpaca returned a market data event without a symbol"},
        {R"({"T":"q","S":"AAPL"})", "Alpaca returned a missing market data timestamp"},
        {R"({"T":"q","S":"AAPL","t":"yesterday"})", "Alpaca returned an invalid market data timestamp"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(Apply(b.event), 4) << b.event;
        EXPECT_EQ(error, b.text);
    }
}

}  // namespace
