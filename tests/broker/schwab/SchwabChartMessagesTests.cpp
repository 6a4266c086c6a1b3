/*
 * Tests how chart messages from the Schwab streamer are read into the first record state of the
 * StreamerDataTest fixture. The first bar of a session fixes which field layout is used, and any
 * message that fails is reported through Error() as a service, field and reason line. Later bars
 * are then accepted, flagged stale or ignored by their minute and sequence. Parse results and
 * state carry over from one call to the next within a test, so the order of the calls in each test
 * matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "broker/schwab/SchwabStreamerFixture.h"
#include "broker/schwab/SchwabStreamerMessages.h"

namespace {

namespace broker = vantora::broker;
using broker::QuoteField;
using vantora::test::NewYorkMs;

// Builds layout-1 bar messages for AAPL and reads back the bar the fixture's first state keeps.
class ChartTest : public vantora::test::StreamerDataTest {
protected:
    // A layout-1 bar: sequence, open, high, low, close, volume.
    static std::string SequenceFirst(std::uint64_t ms, int sequence, double open, double high, double low, double close,
                                     double volume = 1000) {
        // std::to_string prints doubles with six decimals, so 100.5 is sent as 100.500000. Field
        // "7" carries the bar time in milliseconds, and field "8" is sent unchanged in every bar.
        return R"({"key":"AAPL","1":)" + std::to_string(sequence) + R"(,"2":)" + std::to_string(open) + R"(,"3":)" +
               std::to_string(high) + R"(,"4":)" + std::to_string(low) + R"(,"5":)" + std::to_string(close) +
               R"(,"6":)" + std::to_string(volume) + R"(,"7":)" + std::to_string(ms) + R"(,"8":20619})";
    }
    // Every message in these tests uses key AAPL, so the first state is the one each Parse
    // updates.
    const broker::ChartBar& Bar() const { return states[0].chartBar; }
};

TEST_F(ChartTest, TheFirstBarDecidesTheLayoutForTheSession) {
    // As layout 2 this reads open 17, high 100.5, low 101, close 99.5: out of order, so only layout 1 holds.
    ASSERT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(9, 30), 17, 100.5, 101, 99.5, 100.8))), broker::StreamerDataChanged)
        << Error();
    // The layout chosen by the first bar stays on the state, and later bars are read with it.
    EXPECT_EQ(states[0].chartLayout, broker::ChartLayoutSequenceFirst);
    EXPECT_EQ(Bar().sequence, 17u);
    EXPECT_EQ(Bar().close, 100.8);
    // The 9:30 bar feeds the quote: its high 101 becomes the opening range high and its open 100.5
    // the daily open.
    EXPECT_DOUBLE_EQ(Aapl()[QuoteField::OpeningRangeHigh].AsDouble(), 101.0);
    EXPECT_DOUBLE_EQ(Aapl()[QuoteField::DailyOpen].AsDouble(), 100.5);

    // Read as layout 1 only: "6" is a volume here, never a sequence.
    ASSERT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(9, 30), 18, 100.5, 101.5, 99.5, 101.2, 20))), 2) << Error();
    // Once the layout is fixed, 20 in field "6" is stored as volume, and sequence 18 replaces 17
    // within the same 9:30 minute.
    EXPECT_EQ(Bar().volume, 20.0);
    EXPECT_EQ(Bar().sequence, 18u);
}

TEST_F(ChartTest, LayoutFaultsOfTheFirstBar) {
    // A bar with a time but none of fields 1 to 6 gives no way to choose a layout, so the layout
    // stays unknown.
    EXPECT_EQ(Parse(Chart(R"({"key":"AAPL","7":)" + std::to_string(NewYorkMs(9, 31)) + R"(,"8":20619})")), 8);
    EXPECT_EQ(Error(), "service=CHART_EQUITY; field=1-6; reason=ambiguous_chart_schema");
    EXPECT_EQ(states[0].chartLayout, broker::ChartLayoutUnknown);

    // A price that is 0 fails both readings on the same member: that error is kept.
    EXPECT_EQ(Parse(Chart(R"({"key":"AAPL","2":0,"7":1})")), 8);
    EXPECT_EQ(Error(), "service=CHART_EQUITY; field=2; reason=invalid_field_value");
    // Different failures under the two readings.
    EXPECT_EQ(Parse(Chart(R"({"key":"AAPL","1":5.5,"6":2.5,"7":1})")), 8);
    EXPECT_EQ(Error(), "service=CHART_EQUITY; field=1-6; reason=no_compatible_chart_schema");
}

TEST_F(ChartTest, KnownLayoutFaults) {
    // Setting the layout directly skips detection, so each message below is checked against layout
    // 1 only.
    states[0].chartLayout = broker::ChartLayoutSequenceFirst;
    EXPECT_EQ(Parse(Chart(R"({"key":"AAPL","2":10,"3":11,"4":9,"5":10})")), 8);
    EXPECT_EQ(Error(), "service=CHART_EQUITY; field=7; reason=missing_chart_time");
    // Close 12 is above high 11, which breaks the bar's price range.
    EXPECT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(9, 31), 1, 10, 11, 9, 12))), 8);
    EXPECT_EQ(Error(), "service=CHART_EQUITY; field=1-6; reason=invalid_range");
    // A key other than the state's symbol is refused, and the bar's time stays unset after all
    // three failures.
    EXPECT_EQ(Parse(Chart(R"({"key":"TSLA","7":1})")), 6);
    EXPECT_EQ(Error(), "service=CHART_EQUITY; field=key/0; reason=unexpected_symbol");
    EXPECT_FALSE(Bar().chartTime.has_value());
}

TEST_F(ChartTest, BarsFollowTheirMinuteAndSequence) {
    ASSERT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(10, 5), 5, 10, 11, 9, 10))), 2) << Error();
    // A bar with an older minute is stale even though its sequence 9 is higher than 5.
    EXPECT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(10, 4), 9, 10, 12, 9, 10))), broker::StreamerDataStale)
        << "an older minute";
    EXPECT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(10, 5), 4, 10, 12, 9, 10))), broker::StreamerDataStale)
        << "an older update of the same minute";
    // Resending the exact bar already stored changes nothing.
    EXPECT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(10, 5), 5, 10, 11, 9, 10))), broker::StreamerDataUnchanged);

    // A partial update of the same minute keeps the rest; a new minute starts from empty values.
    ASSERT_EQ(Parse(Chart(R"({"key":"AAPL","3":11.5,"7":)" + std::to_string(NewYorkMs(10, 5)) + "}")), 2) << Error();
    EXPECT_EQ(Bar().high, 11.5);
    EXPECT_EQ(Bar().open, 10.0);
    ASSERT_EQ(Parse(Chart(R"({"key":"AAPL","3":12,"7":)" + std::to_string(NewYorkMs(10, 6)) + "}")), 2) << Error();
    EXPECT_EQ(Bar().high, 12.0);
    // Starting the 10:06 minute clears the open and sequence, because the partial update brought
    // only the high.
    EXPECT_FALSE(Bar().open.has_value());
    EXPECT_FALSE(Bar().sequence.has_value());
}

TEST_F(ChartTest, BarsOfALaterDateEndTheSessionAndEarlierOnesSkipTheRecord) {
    // Per the test's name, the -1 moves this bar to an earlier date, so it sets no premarket high.
    ASSERT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(9, 0, 0, -1), 1, 10, 11, 9, 10))), 2) << Error();
    EXPECT_FALSE(Aapl()[QuoteField::PremarketHigh].present);
    // A later-dated bar reports that the session advanced and leaves the stored bar as it was.
    EXPECT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(4, 0, 0, 1), 1, 10, 11, 9, 10))), broker::StreamerSessionAdvanced);
    EXPECT_EQ(Bar().chartTime, NewYorkMs(9, 0, 0, -1));
    ASSERT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(8, 0), 1, 10, 11, 9, 10))), 2) << Error();
    // An 8:00 bar on the session's own date sets the premarket high to the bar's high of 11.
    EXPECT_DOUBLE_EQ(Aapl()[QuoteField::PremarketHigh].AsDouble(), 11.0);
}

TEST_F(ChartTest, RepeatedMessagesReuseTheScratchStates) {
    ASSERT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(10, 5), 5, 10, 11, 9, 10))), 2);
    // Holds the scratch buffer's address: 24 more bars must reuse it rather than reallocate.
    const auto* storage = scratch.copies.data();
    for (int minute = 6; minute < 30; ++minute) {
        ASSERT_EQ(Parse(Chart(SequenceFirst(NewYorkMs(10, minute), 1, 10, 11, 9, 10))), 2);
    }
    EXPECT_EQ(scratch.copies.data(), storage);
    EXPECT_EQ(Bar().chartTime, NewYorkMs(10, 29));
}

}  // namespace
