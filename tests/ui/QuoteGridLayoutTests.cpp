/*
 * Tests for the pure layout helpers of the quote grid. They cover column lists built from a column
 * order, with and without the strip's extra Daily Open column. They also cover which cells a
 * changed-field mask highlights, row and splitter height arithmetic, and where the 52-week range
 * bar places its Last marker.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ui/QuoteGridLayout.h"

using vantora::broker::Quote;
using vantora::broker::QuoteField;

namespace {

TEST(QuoteGridLayoutTest, ColumnsFollowTheOrderAndTheStripAddsDailyOpen) {
    ColumnOrder order = DefaultColumnOrder();
    // Swapping the first and last columns must move their headers with them.
    std::swap(order[0], order[13]);
    const QuoteColumnList full = BuildQuoteColumns(order, false);
    ASSERT_EQ(full.count, 14u);
    EXPECT_EQ(full.columns[0].header, "52-Week\nHigh / Low");
    EXPECT_EQ(full.columns[13].header, "Last");
    const QuoteColumnList strip = BuildQuoteColumns(DefaultColumnOrder(), true);
    // The strip adds one column, Daily Open, placed right after Previous Close.
    ASSERT_EQ(strip.count, 15u);
    EXPECT_EQ(strip.columns[8].header, "Previous\nClose");
    EXPECT_EQ(strip.columns[9].header, "Daily\nOpen");
}

TEST(QuoteGridLayoutTest, HighlightCoversPairedFieldsAndPreviousCloseOnLast) {
    const auto& last = QuoteColumns[0];
    const auto& range = QuoteColumns[13];
    // Bit 8 lights both its own column and Last; other columns such as index 1 stay plain.
    EXPECT_TRUE(IsCellHighlighted(1u << 8, last));
    EXPECT_TRUE(IsCellHighlighted(1u << 8, QuoteColumns[8]));
    EXPECT_FALSE(IsCellHighlighted(1u << 8, QuoteColumns[1]));
    EXPECT_TRUE(IsCellHighlighted(1u << 14, range));
    // Bit 16 does not light Last.
    EXPECT_FALSE(IsCellHighlighted(1u << 16, last));
}

TEST(QuoteGridLayoutTest, RowHeightsAndSplitterArithmetic) {
    EXPECT_FLOAT_EQ(RowHeight(false, 300, 2, 1.25f), 80.0f);
    EXPECT_FLOAT_EQ(RowHeight(false, 300, 1, 1.0f), 256.0f);
    EXPECT_FLOAT_EQ(RowHeight(true, 20, 5, 1.0f), 1.0f);
    // With the splitter, 220 becomes 270 at scale 1 but only 245 at scale 2, half the rise. A
    // large input is held at 520, and the last case returns to 100.
    EXPECT_EQ(SplitterHeight(220, 220, 100, 150, 1.0f, 520), 270);
    EXPECT_EQ(SplitterHeight(220, 220, 100, 150, 2.0f, 520), 245);
    EXPECT_EQ(SplitterHeight(220, 220, 100, 1000, 1.0f, 520), 520);
    EXPECT_EQ(SplitterHeight(160, 100, 100, 20, 1.0f, 520), 100);  // back at the clamped start
}

TEST(QuoteGridLayoutTest, RangeBarPlacesLastAndRefusesBadRanges) {
    Quote quote("AAPL");
    quote[QuoteField::FiftyTwoWeekHigh].SetDouble(200.0);
    quote[QuoteField::FiftyTwoWeekLow].SetDouble(100.0);
    quote[QuoteField::Last].SetDouble(150.0);
    // Last 150 halfway between 100 and 200 puts the marker at 62, the middle of the 124-wide span.
    auto bar = ComputeRangeBar(quote, 0, 124, 1.0f);
    ASSERT_TRUE(bar && bar->marker);
    EXPECT_FLOAT_EQ(*bar->marker, 62.0f);
    quote[QuoteField::Last].SetDouble(500.0);
    // A Last above the high is held inside the bar at 112 rather than placed past it.
    EXPECT_FLOAT_EQ(*ComputeRangeBar(quote, 0, 124, 1.0f)->marker, 112.0f);
    quote[QuoteField::Last].SetDouble(std::numeric_limits<double>::quiet_NaN());
    // A NaN Last still yields a bar, just without a marker; a 20-wide span yields no bar at all.
    EXPECT_FALSE(ComputeRangeBar(quote, 0, 124, 1.0f)->marker);
    EXPECT_FALSE(ComputeRangeBar(quote, 0, 20, 1.0f));
    quote[QuoteField::FiftyTwoWeekHigh].SetDouble(100.0);
    // A range with high equal to low is refused.
    EXPECT_FALSE(ComputeRangeBar(quote, 0, 124, 1.0f));
}

}  // namespace
