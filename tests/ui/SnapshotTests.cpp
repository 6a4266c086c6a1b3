/*
 * Tests for `ApplySnapshots`, which merges a list of quotes into the watchlist under a connection
 * state and a freshness flag. The function sets change masks, the halted flag and update counters,
 * and returns false when the list does not match the watchlist. `Watching` builds a watchlist
 * through the command bar's own add path. `Priced` makes a quote with Last, Bid, a Previous Close
 * of 100 and a status byte.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ui/CommandBarWatchlist.h"
#include "ui/MainWindowViewSnapshots.h"

using vantora::broker::Quote;
using vantora::broker::QuoteField;

namespace {

// Uses the same input-and-add calls as the command bar, so entries get whatever defaults that path
// gives.
ApplicationSettings Watching(std::initializer_list<const char*> symbols) {
    ApplicationSettings settings;
    for (const char* symbol : symbols) {
        SetTickerInput(settings, symbol);
        AddTicker(settings);
    }
    return settings;
}

// Previous Close is fixed at 100 so a change in Last also moves the derived net change.
Quote Priced(const char* symbol, double last, double bid, std::uint8_t status = 0) {
    Quote quote(symbol);
    quote[QuoteField::Last].SetDouble(last);
    quote[QuoteField::Bid].SetDouble(bid);
    quote[QuoteField::PreviousClose].SetDouble(100.0);
    quote.status = status;
    return quote;
}

// Under state 3 only fields whose value moved are marked: a Bid move sets bit 1, and a Last move
// sets bit 0 and bit 16. Under state 1 the mask is cleared. Each of the four applies counts as an
// update.
TEST(SnapshotTest, LiveChangesMarkExactlyTheChangedFields) {
    ApplicationSettings settings = Watching({"AAPL"});
    ASSERT_TRUE(ApplySnapshots(settings, 3, {Priced("AAPL", 101.0, 100.5)}, false));
    ASSERT_TRUE(ApplySnapshots(settings, 3, {Priced("AAPL", 101.0, 100.75)}, false));
    EXPECT_EQ(settings.watchlist[0].changedFieldMask, 1u << 1);
    ASSERT_TRUE(ApplySnapshots(settings, 3, {Priced("AAPL", 102.0, 100.75)}, false));
    EXPECT_EQ(settings.watchlist[0].changedFieldMask, (1u << 0) | (1u << 16));  // Last and the net change
    ASSERT_TRUE(ApplySnapshots(settings, 1, {Priced("AAPL", 103.0, 100.75)}, false));
    EXPECT_EQ(settings.watchlist[0].changedFieldMask, 0u);  // only live data highlights
    EXPECT_EQ(settings.watchlist[0].updateCounter, 4u);
}

// NaN and infinite values are not stored; the field stays absent and no highlight appears.
TEST(SnapshotTest, NonFiniteValuesAreDroppedAndNeverKeepAHighlight) {
    ApplicationSettings settings = Watching({"AAPL"});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(ApplySnapshots(settings, 3, {Priced("AAPL", nan, 100.0)}, false));
    ASSERT_TRUE(ApplySnapshots(settings, 3, {Priced("AAPL", nan, 100.0)}, false));
    EXPECT_EQ(settings.watchlist[0].changedFieldMask, 0u);
    EXPECT_FALSE(settings.watchlist[0].quote[QuoteField::Last].present);
    ASSERT_TRUE(ApplySnapshots(settings, 3, {Priced("AAPL", std::numeric_limits<double>::infinity(), 100.0)}, false));
    EXPECT_EQ(settings.watchlist[0].changedFieldMask, 0u);
}

// Any mismatch, in count or in order, rejects the whole list and counts no update; an empty list
// is accepted and only sets the connection state, here 4.
TEST(SnapshotTest, MismatchedSnapshotsAreDroppedWhole) {
    ApplicationSettings settings = Watching({"AAPL", "MSFT"});
    EXPECT_FALSE(ApplySnapshots(settings, 3, {Priced("AAPL", 1, 1)}, false));
    EXPECT_FALSE(ApplySnapshots(settings, 3, {Priced("MSFT", 1, 1), Priced("AAPL", 1, 1)}, false));
    EXPECT_EQ(settings.watchlist[0].updateCounter, 0u);
    EXPECT_TRUE(ApplySnapshots(settings, 4, {}, false));  // an empty list only sets the state
    EXPECT_EQ(settings.connectionState, 4);
}

// After `BeginAwaitingFreshData`, empty quotes leave the old values in place but clear halted.
// Partial values are taken as they arrive, with no highlight and without the previous session's
// other fields. A full snapshot under state 3 ends the wait.
TEST(SnapshotTest, AwaitingFreshDataHoldsOldQuotesUntilTheNewSessionHasValues) {
    ApplicationSettings settings = Watching({"AAPL", "MSFT"});
    ASSERT_TRUE(ApplySnapshots(settings, 3, {Priced("AAPL", 101, 100, 2), Priced("MSFT", 201, 200)}, false));
    ASSERT_TRUE(settings.watchlist[0].halted);
    BeginAwaitingFreshData(settings);
    // The new session has nothing yet: what was shown stays, unmarked.
    ASSERT_TRUE(ApplySnapshots(settings, 2, {Quote("AAPL"), Quote("MSFT")}, false));
    EXPECT_EQ(settings.watchlist[0].quote[QuoteField::Last].AsDouble(), 101.0);
    EXPECT_FALSE(settings.watchlist[0].halted);
    EXPECT_TRUE(settings.awaitingFreshData);
    // Values of the new session show as they arrive, while the list is still connecting.
    Quote partial("MSFT");
    partial[QuoteField::Last].SetDouble(205);
    ASSERT_TRUE(ApplySnapshots(settings, 2, {Quote("AAPL"), partial}, false));
    EXPECT_EQ(settings.watchlist[0].quote[QuoteField::Last].AsDouble(), 101.0);
    EXPECT_EQ(settings.watchlist[1].quote[QuoteField::Last].AsDouble(), 205.0);
    // MSFT's Previous Close from the old session is not kept once new values for that symbol
    // arrive.
    EXPECT_FALSE(settings.watchlist[1].quote[QuoteField::PreviousClose].present);
    EXPECT_EQ(settings.watchlist[1].changedFieldMask, 0u);
    EXPECT_EQ(settings.connectionState, 2);
    EXPECT_TRUE(settings.awaitingFreshData);
    ASSERT_TRUE(ApplySnapshots(settings, 3, {Priced("AAPL", 50, 50), Priced("MSFT", 206, 205)}, false));
    EXPECT_FALSE(settings.awaitingFreshData);
    EXPECT_EQ(settings.watchlist[0].quote[QuoteField::Last].AsDouble(), 50.0);
}

// Table of how status, state and freshness set halted. Status 0 keeps a prior halt under state 3
// but drops it under state 1, and drops it under state 3 too when data is fresh. Statuses 2 and 3
// halt under state 1. Statuses 1 and 9 clear it.
TEST(SnapshotTest, HaltedFlagFollowsStatusStateAndFreshness) {
    struct Case {
        bool haltedBefore;
        std::uint8_t status;
        vantora::broker::ConnectionState state;
        bool fresh;
        bool haltedAfter;
    };
    const Case cases[] = {
        {true, 0, 3, false, true}, {true, 0, 1, false, false}, {true, 1, 3, false, false}, {false, 2, 1, false, true},
        {true, 3, 1, false, true}, {true, 0, 3, true, false},  {true, 9, 3, false, false},
    };
    for (const auto& c : cases) {
        ApplicationSettings settings = Watching({"AAPL"});
        settings.watchlist[0].halted = c.haltedBefore;
        ASSERT_TRUE(ApplySnapshots(settings, c.state, {Priced("AAPL", 1, 1, c.status)}, c.fresh));
        EXPECT_EQ(settings.watchlist[0].halted, c.haltedAfter)
            << int(c.status) << " state " << c.state << " fresh " << c.fresh;
    }
}

}  // namespace
