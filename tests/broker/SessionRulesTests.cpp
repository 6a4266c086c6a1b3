/*
 * Tests the session rules that turn New York timestamps, trade prices and minute bars into
 * per-minute slots and quote fields, and the daily-bar and daily-history rules built on top of
 * them. The helpers build timestamps on one fixed day, read a quote field as an optional, and
 * compare quotes and records byte for byte, so a rejected input can be shown to have changed
 * nothing. The SessionMinuteRecord tests cover where a trade lands, how a completed bar replaces a
 * range that trades widened, where the daily open comes from, which inputs are rejected, and a
 * session date that only moves forward. The DailyHistory tests cover the three ApplyDailyBar
 * results and how DailyHistorySummary merges bars and feeds the quote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "broker/DailyHistory.h"
#include "broker/SessionMinuteRecord.h"

namespace vantora::broker {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

// Defaults to 2024-05-15 at zero seconds, so every case falls in one session unless a test passes
// another day.
NewYorkDateTime At(std::uint32_t hour, std::uint32_t minute, std::uint32_t second = 0, std::uint32_t day = 15) {
    return {2024, 5, day, hour, minute, second};
}

// An absent field yields nullopt, so a single EXPECT_EQ checks presence and value together. For
// example, Field(quote, PremarketHigh) equals 10.0 only when the field is present and holds 10.0.
std::optional<double> Field(const Quote& quote, QuoteField field) {
    return quote[field].present ? std::optional<double>(quote[field].AsDouble()) : std::nullopt;
}

// Byte-exact comparison of everything a rule may write.
bool SameQuote(const Quote& left, const Quote& right) {
    // Only the stored fields are walked. Present values are compared through AsInteger rather than
    // as doubles, and the contents of absent values are ignored.
    for (std::size_t index = 0; index < StoredQuoteFieldCount; ++index) {
        const QuoteValue& a = left.values[index];
        const QuoteValue& b = right.values[index];
        if (a.present != b.present || (a.present && a.AsInteger() != b.AsInteger())) {
            return false;
        }
    }
    return left.status == right.status && left.symbol == right.symbol;
}

bool SameRecord(const SessionMinuteRecord& left, const SessionMinuteRecord& right) {
    // memcmp covers every byte of both slot arrays, absent slots included, so any stray write into
    // a slot still shows up.
    return left.sessionDate == right.sessionDate &&
           std::memcmp(left.premarket.data(), right.premarket.data(), sizeof left.premarket) == 0 &&
           std::memcmp(left.openingRange.data(), right.openingRange.data(), sizeof left.openingRange) == 0;
}

// Premarket slots count minutes from 04:00, so 09:29:59 is 5*60+29 = slot 329. Opening-range slots
// count from 09:30, so 09:34:59 is slot 4 and 09:35 is in neither window. 03:59:59 and 16:00 hit
// no slot.
TEST(SessionMinuteRecordTest, TradesLandInTheirMinuteSlot) {
    const struct {
        NewYorkDateTime time;
        int premarketSlot;  // -1: none
        int openingSlot;
    } cases[] = {
        {At(4, 0, 0), 0, -1},   {At(9, 29, 59), 329, -1}, {At(9, 30, 0), -1, 0},  {At(9, 34, 59), -1, 4},
        {At(9, 35, 0), -1, -1}, {At(3, 59, 59), -1, -1},  {At(16, 0, 0), -1, -1},
    };
    for (const auto& c : cases) {
        SessionMinuteRecord record;
        Quote quote("AAPL");
        const QuoteUpdateResult result = SessionMinuteRecord::ApplyTradePrice(record, c.time, 10.0, quote);
        const bool inWindow = c.premarketSlot >= 0 || c.openingSlot >= 0;
        EXPECT_EQ(result, inWindow ? QuoteUpdateChanged : QuoteUpdateUnchanged) << c.time.hour << ":" << c.time.minute;
        // Even a trade outside both windows sets the session date.
        EXPECT_EQ(record.sessionDate, NewYorkDate({2024, 5, 15}));
        for (int slot = 0; slot < static_cast<int>(record.premarket.size()); ++slot) {
            EXPECT_EQ(record.premarket[slot].present, slot == c.premarketSlot) << slot;
        }
        for (int slot = 0; slot < static_cast<int>(record.openingRange.size()); ++slot) {
            EXPECT_EQ(record.openingRange[slot].present, slot == c.openingSlot) << slot;
        }
        // The traded price 10.0 reaches the quote only through a slot that was written.
        EXPECT_EQ(Field(quote, QuoteField::PremarketHigh), c.premarketSlot >= 0 ? std::optional(10.0) : std::nullopt);
        EXPECT_EQ(Field(quote, QuoteField::OpeningRangeLow), c.openingSlot >= 0 ? std::optional(10.0) : std::nullopt);
    }
}

TEST(SessionMinuteRecordTest, CompletedBarReplacesWhatTradesWidened) {
    SessionMinuteRecord record;
    Quote quote("AAPL");
    // Two trades in minute 04:05 widen slot 5 to 10.00..10.50, and each widening changes the
    // quote.
    EXPECT_EQ(SessionMinuteRecord::ApplyTradePrice(record, At(4, 5, 1), 10.00, quote), QuoteUpdateChanged);
    EXPECT_EQ(SessionMinuteRecord::ApplyTradePrice(record, At(4, 5, 30), 10.50, quote), QuoteUpdateChanged);
    EXPECT_EQ(SessionMinuteRecord::ApplyTradePrice(record, At(4, 5, 40), 10.25, quote), QuoteUpdateUnchanged);
    // The trade at 04:06 fills slot 6 at 10.40. It is Unchanged because the quote's premarket
    // range 10.00..10.50 already covers it.
    EXPECT_EQ(SessionMinuteRecord::ApplyTradePrice(record, At(4, 6, 0), 10.40, quote), QuoteUpdateUnchanged);
    EXPECT_EQ(record.premarket[5].high, 10.50);
    EXPECT_EQ(record.premarket[5].low, 10.00);

    // The bar overwrites slot 5 with 10.10..10.20, so the quote is recomputed from all slots. The
    // high becomes slot 6's 10.40 and the low becomes 10.10.
    EXPECT_EQ(SessionMinuteRecord::ApplyMinuteBar(record, At(4, 5), 10.15, 10.20, 10.10, quote), QuoteUpdateChanged);
    EXPECT_EQ(record.premarket[5].high, 10.20);
    EXPECT_EQ(Field(quote, QuoteField::PremarketHigh), 10.40);  // fell back to the other slot
    EXPECT_EQ(Field(quote, QuoteField::PremarketLow), 10.10);
    // Applying an identical bar a second time reports no change.
    EXPECT_EQ(SessionMinuteRecord::ApplyMinuteBar(record, At(4, 5), 10.15, 10.20, 10.10, quote), QuoteUpdateUnchanged);

    // A revised bar only widens.
    EXPECT_EQ(SessionMinuteRecord::MergeMinuteBar(record, At(4, 5), std::nullopt, 10.18, 10.12, quote),
              QuoteUpdateUnchanged);
    // A high of 10.60 lies outside the stored 10.10..10.20, so the merge widens slot 5 and the
    // quote high follows.
    EXPECT_EQ(SessionMinuteRecord::MergeMinuteBar(record, At(4, 5), std::nullopt, 10.60, 10.12, quote),
              QuoteUpdateChanged);
    EXPECT_EQ(Field(quote, QuoteField::PremarketHigh), 10.60);
}

TEST(SessionMinuteRecordTest, DailyOpenComesFromTheBarAtNineThirty) {
    SessionMinuteRecord record;
    Quote quote("AAPL");
    // This bar has no open, so it sets the opening range but leaves DailyOpen absent.
    EXPECT_EQ(SessionMinuteRecord::ApplyMinuteBar(record, At(9, 30), std::nullopt, 12.50, 11.90, quote),
              QuoteUpdateChanged);
    EXPECT_FALSE(Field(quote, QuoteField::DailyOpen));
    // Same range as stored, but the open is new.
    EXPECT_EQ(SessionMinuteRecord::ApplyMinuteBar(record, At(9, 30, 59), 12.00, 12.50, 11.90, quote),
              QuoteUpdateChanged);
    EXPECT_EQ(Field(quote, QuoteField::DailyOpen), 12.00);
    EXPECT_EQ(SessionMinuteRecord::ApplyMinuteBar(record, At(9, 30), 12.00, 12.50, 11.90, quote), QuoteUpdateUnchanged);
    // An open outside 09:30 is ignored.
    EXPECT_EQ(SessionMinuteRecord::ApplyMinuteBar(record, At(9, 31), 12.20, 12.50, 11.90, quote), QuoteUpdateUnchanged);
    EXPECT_EQ(Field(quote, QuoteField::DailyOpen), 12.00);
}

TEST(SessionMinuteRecordTest, InvalidInputChangesNothing) {
    const struct {
        NewYorkDateTime time;
        std::optional<double> open;
        double high;
        double low;
    } cases[] = {
        {At(4, 10), std::nullopt, 10.0, 10.5},
        {At(4, 10), std::nullopt, NaN, 10.0},
        {At(4, 10), std::nullopt, 10.0, NaN},
        {At(4, 10), std::nullopt, Infinity, 10.0},
        {At(4, 10), std::nullopt, 10.0, 0.0},
        {At(4, 10), std::nullopt, 10.0, -1.0},
        {At(9, 30), 9.0, 10.0, 9.5},
        {At(9, 30), 10.5, 10.0, 9.5},
        {At(9, 30), NaN, 10.0, 9.5},
        {At(24, 0), std::nullopt, 10.0, 9.5},
        {At(4, 60), std::nullopt, 10.0, 9.5},
        {At(4, 10, 60), std::nullopt, 10.0, 9.5},
        {{2024, 2, 31, 4, 0, 0}, std::nullopt, 10.0, 9.5},
        {{2024, 13, 1, 4, 0, 0}, std::nullopt, 10.0, 9.5},
    };
    SessionMinuteRecord record;
    Quote quote("AAPL");
    // Both the record and the quote are filled first, so "nothing changed" is checked against real
    // state rather than against empty defaults.
    ASSERT_EQ(SessionMinuteRecord::ApplyTradePrice(record, At(4, 10), 10.0, quote), QuoteUpdateChanged);
    ASSERT_EQ(SessionMinuteRecord::ApplyMinuteBar(record, At(9, 30), 9.8, 10.0, 9.5, quote), QuoteUpdateChanged);
    quote[QuoteField::Last].SetDouble(9.9);
    for (const auto& c : cases) {
        // Each case is run in both replace and merge mode, always on fresh copies.
        for (const bool replace : {false, true}) {
            SessionMinuteRecord recordCopy = record;
            Quote quoteCopy = quote;
            EXPECT_EQ(
                SessionMinuteRecord::RecordMinuteRange(recordCopy, c.time, c.open, c.high, c.low, replace, quoteCopy),
                QuoteUpdateInvalid)
                << c.time.month << "/" << c.time.day << " " << c.time.hour << ":" << c.time.minute << " " << c.high;
            EXPECT_TRUE(SameRecord(recordCopy, record));
            EXPECT_TRUE(SameQuote(quoteCopy, quote));
        }
    }
    SessionMinuteRecord recordCopy = record;
    Quote quoteCopy = quote;
    // June 31 is not a date, so even a forward move is refused.
    EXPECT_EQ(SessionMinuteRecord::AdvanceSessionDate(recordCopy, {2024, 6, 31}, quoteCopy), QuoteUpdateInvalid);
    EXPECT_TRUE(SameRecord(recordCopy, record));
    EXPECT_TRUE(SameQuote(quoteCopy, quote));
}

TEST(SessionMinuteRecordTest, SessionDateOnlyMovesForward) {
    SessionMinuteRecord record;
    Quote quote("AAPL");
    SessionMinuteRecord::ApplyTradePrice(record, At(4, 10), 10.0, quote);
    SessionMinuteRecord::ApplyMinuteBar(record, At(9, 30), 10.0, 10.2, 9.9, quote);
    // High is set only to show later that a session reset leaves fields outside the session
    // untouched.
    quote[QuoteField::High].SetDouble(10.2);

    SessionMinuteRecord before = record;
    Quote quoteBefore = quote;
    // A trade dated the 14th predates the record's 15th and is dropped. Moving the date back or to
    // the same day does nothing either.
    EXPECT_EQ(SessionMinuteRecord::ApplyTradePrice(record, At(4, 11, 0, 14), 11.0, quote), QuoteUpdateUnchanged);
    EXPECT_EQ(SessionMinuteRecord::AdvanceSessionDate(record, {2024, 5, 14}, quote), QuoteUpdateUnchanged);
    EXPECT_EQ(SessionMinuteRecord::AdvanceSessionDate(record, {2024, 5, 15}, quote), QuoteUpdateUnchanged);
    EXPECT_TRUE(SameRecord(record, before));
    EXPECT_TRUE(SameQuote(quote, quoteBefore));

    // The next day's first trade, outside the windows, still starts the record over.
    EXPECT_EQ(SessionMinuteRecord::ApplyTradePrice(record, At(16, 0, 0, 16), 11.0, quote), QuoteUpdateChanged);
    EXPECT_EQ(record.sessionDate, NewYorkDate({2024, 5, 16}));
    // Slot 10 held the 04:10 trade from the 15th.
    EXPECT_FALSE(record.premarket[10].present);
    EXPECT_FALSE(record.openingRange[0].present);
    for (const QuoteField field : {QuoteField::PremarketHigh, QuoteField::PremarketLow, QuoteField::OpeningRangeHigh,
                                   QuoteField::OpeningRangeLow, QuoteField::DailyOpen}) {
        EXPECT_FALSE(quote[field].present) << static_cast<int>(field);
    }
    EXPECT_EQ(Field(quote, QuoteField::High), 10.2);  // not a session-bound field

    // The date moves to the 17th, but the quote's session fields are already absent, so the result
    // is Unchanged.
    EXPECT_EQ(SessionMinuteRecord::AdvanceSessionDate(record, {2024, 5, 17}, quote), QuoteUpdateUnchanged);
    EXPECT_EQ(record.sessionDate, NewYorkDate({2024, 5, 17}));
    EXPECT_EQ(SessionMinuteRecord::ApplyTradePrice(record, At(4, 0, 0, 18), 12.0, quote), QuoteUpdateChanged);
    EXPECT_EQ(Field(quote, QuoteField::PremarketLow), 12.0);
}

TEST(DailyHistoryTest, DailyBarResults) {
    const NewYorkDate session{2024, 5, 15};
    const NewYorkDate earlier{2024, 5, 14};
    Quote quote("AAPL");
    quote[QuoteField::Last].SetDouble(100.0);
    const Quote untouched = quote;
    const struct {
        NewYorkDate session;
        NewYorkDate bar;
        std::optional<double> high;
        std::optional<double> low;
        std::optional<std::uint64_t> volume;
    } invalid[] = {
        {session, session, 101.0, 99.0, 0},          {session, session, std::nullopt, 99.0, 10},
        {session, session, 101.0, std::nullopt, 10}, {session, session, 101.0, 99.0, std::nullopt},
        {session, session, 99.0, 101.0, 10},         {session, session, NaN, 99.0, 10},
        {session, session, 101.0, 0.0, 10},          {session, {2024, 5, 16}, 101.0, 99.0, 10},
        {{2024, 2, 30}, earlier, 101.0, 99.0, 10},   {session, {2023, 2, 29}, 101.0, 99.0, 10},
    };
    for (const auto& c : invalid) {
        EXPECT_EQ(ApplyDailyBar(c.session, c.bar, c.high, c.low, c.volume, quote), QuoteUpdateInvalid);
        EXPECT_TRUE(SameQuote(quote, untouched));
    }
    // A valid bar from an earlier day finds no High, Low or Volume to clear, so it reports
    // Unchanged.
    EXPECT_EQ(ApplyDailyBar(session, earlier, 101.0, 99.0, 10, quote), QuoteUpdateUnchanged);
    EXPECT_EQ(ApplyDailyBar(session, session, 101.0, 99.0, 10, quote), QuoteUpdateChanged);
    EXPECT_EQ(ApplyDailyBar(session, session, 101.0, 99.0, 10, quote), QuoteUpdateUnchanged);
    // Only the volume differs from the stored bar, and that alone counts as a change.
    EXPECT_EQ(ApplyDailyBar(session, session, 101.0, 99.0, 11, quote), QuoteUpdateChanged);
    EXPECT_EQ(quote[QuoteField::Volume].AsInteger(), 11u);
    // Once a same-day bar was applied, an earlier day's bar clears High, Low and Volume but keeps
    // Last.
    EXPECT_EQ(ApplyDailyBar(session, earlier, 101.0, 99.0, 10, quote), QuoteUpdateChanged);
    EXPECT_FALSE(quote[QuoteField::High].present || quote[QuoteField::Low].present ||
                 quote[QuoteField::Volume].present);
    EXPECT_EQ(Field(quote, QuoteField::Last), 100.0);
}

TEST(DailyHistoryTest, SummaryKeepsNewestCloseAndWidestRange) {
    DailyHistorySummary summary;
    // Each of these three bars is rejected, leaving the summary with no values.
    EXPECT_FALSE(DailyHistorySummary::MergeDailyBar(summary, 1, 10.0, 9.0, 10.5));  // close above high
    EXPECT_FALSE(DailyHistorySummary::MergeDailyBar(summary, 1, 10.0, 9.0, 8.5));   // close below low
    EXPECT_FALSE(DailyHistorySummary::MergeDailyBar(summary, 1, 10.0, NaN, 9.5));
    EXPECT_FALSE(summary.high || summary.low || summary.close || summary.newestKey);

    // Keys rank the bars: the close comes from the highest key, 3. A repeated key keeps its first
    // close, while the high and low take the maximum and minimum over every accepted bar, 50 and
    // 30.
    EXPECT_TRUE(DailyHistorySummary::MergeDailyBar(summary, 3, 50.0, 40.0, 45.0));
    EXPECT_TRUE(DailyHistorySummary::MergeDailyBar(summary, 1, 48.0, 30.0, 31.0));
    EXPECT_TRUE(DailyHistorySummary::MergeDailyBar(summary, 2, 49.0, 41.0, 42.0));
    EXPECT_TRUE(DailyHistorySummary::MergeDailyBar(summary, 3, 46.0, 44.0, 44.5));  // same key: first close stays
    EXPECT_EQ(summary.close, 45.0);
    EXPECT_EQ(summary.newestKey, 3);
    EXPECT_EQ(summary.high, 50.0);
    EXPECT_EQ(summary.low, 30.0);

    Quote quote("AAPL");
    quote[QuoteField::High].SetDouble(55.0);
    quote[QuoteField::Low].SetDouble(35.0);
    // The 52-week range also takes today's High and Low into account. The high is max(50, 55) = 55
    // and the low is min(30, 35) = 30.
    ApplyDailyHistorySummary(summary, quote);
    EXPECT_EQ(Field(quote, QuoteField::PreviousClose), 45.0);
    EXPECT_EQ(Field(quote, QuoteField::FiftyTwoWeekHigh), 55.0);
    EXPECT_EQ(Field(quote, QuoteField::FiftyTwoWeekLow), 30.0);

    Quote onlyToday("MSFT");
    onlyToday[QuoteField::Low].SetDouble(20.0);
    onlyToday[QuoteField::PreviousClose].SetDouble(21.0);
    // An empty summary clears PreviousClose. The 52-week low then comes from today's Low alone,
    // and with no High the 52-week high stays absent.
    ApplyDailyHistorySummary(DailyHistorySummary{}, onlyToday);
    EXPECT_FALSE(Field(onlyToday, QuoteField::PreviousClose));
    EXPECT_FALSE(Field(onlyToday, QuoteField::FiftyTwoWeekHigh));
    EXPECT_EQ(Field(onlyToday, QuoteField::FiftyTwoWeekLow), 20.0);
}

}  // namespace
}  // namespace vantora::broker
