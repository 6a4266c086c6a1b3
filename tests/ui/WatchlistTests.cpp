/*
 * Exercises the watchlist functions directly on ApplicationSettings without drawing a frame:
 * symbol normalisation, adding through the ticker input text, selection, removal and copying the
 * interval into every entry. The global preferences describe the active symbol, so switching the
 * active symbol must store the globals into the entry being left and load the new entry's values,
 * as the duplicate-add test shows.
 */
#include <gtest/gtest.h>

#include "ui/CommandBarWatchlist.h"

namespace {

// Adds each symbol through the input text, as the panel would, and requires Added every time, so a
// duplicate or an invalid symbol fails the calling test; the last symbol ends up active.
ApplicationSettings WithTickers(std::initializer_list<const char*> symbols) {
    ApplicationSettings settings;
    for (const char* symbol : symbols) {
        SetTickerInput(settings, symbol);
        EXPECT_EQ(AddTicker(settings), AddTickerResult::Added) << symbol;
    }
    return settings;
}

TEST(WatchlistTest, SymbolsAreCheckedAndUpperCasedWhenAdded) {
    struct Case {
        const char* typed;
        std::optional<std::string> kept;
    };
    // Kept symbols are upper-cased and may hold digits, '.', '/' and '-'; a space, a non-ASCII
    // letter or '*' is refused, and so are 16 characters while 15 pass. A lone "." or ".." is
    // refused, but "..." is kept.
    const Case cases[] = {
        {"aapl", "AAPL"},
        {"BRK.B", "BRK.B"},
        {"brk/a", "BRK/A"},
        {"SPY-W", "SPY-W"},
        {"A1", "A1"},
        {".", {}},
        {"..", {}},
        {"...", "..."},
        {"AA PL", {}},
        {"ÄPL", {}},
        {"AB*", {}},
        {"ABCDEFGHIJKLMNOP", {}},
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeTickerSymbol(c.typed), c.kept) << c.typed;
    }
    // A refused symbol must leave both the watchlist and the active symbol untouched.
    ApplicationSettings settings;
    SetTickerInput(settings, "AB*");
    EXPECT_EQ(AddTicker(settings), AddTickerResult::Refused);
    EXPECT_TRUE(settings.watchlist.empty());
    EXPECT_TRUE(settings.activeSymbol.empty());
}

TEST(WatchlistTest, AddingSelectsAndKeepsEachSymbolOnce) {
    ApplicationSettings settings = WithTickers({"AAPL", "MSFT"});
    EXPECT_EQ(settings.activeSymbol, "MSFT");
    settings.interval = 30;  // the globals describe MSFT now
    SetTickerInput(settings, "aapl");
    // Adding a symbol that is already present, in any case, selects it instead of adding a second
    // copy.
    EXPECT_EQ(AddTicker(settings), AddTickerResult::AlreadyPresent);
    EXPECT_EQ(settings.activeSymbol, "AAPL");
    EXPECT_EQ(settings.watchlist.size(), 2u);
    EXPECT_EQ(settings.watchlist[1].configuration.interval, 30);  // stored into the entry left
    EXPECT_EQ(settings.interval, 1);                              // loaded from AAPL
    SetTickerInput(settings, "");
    EXPECT_EQ(AddTicker(settings), AddTickerResult::EmptyInput);
}

TEST(WatchlistTest, TheThirtyFirstTickerIsRefusedAndTheListStays) {
    ApplicationSettings settings;
    // Thirty distinct symbols, T0 to T29, fill the list; the next add reports full, keeps T29
    // active and leaves the typed text in the input.
    for (int i = 0; i < 30; ++i) {
        SetTickerInput(settings, "T" + std::to_string(i));
        ASSERT_EQ(AddTicker(settings), AddTickerResult::Added);
    }
    SetTickerInput(settings, "EXTRA");
    EXPECT_EQ(AddTicker(settings), AddTickerResult::WatchlistFull);
    EXPECT_EQ(settings.watchlist.size(), 30u);
    EXPECT_EQ(settings.activeSymbol, "T29");
    EXPECT_EQ(TickerInputText(settings), "EXTRA");
}

TEST(WatchlistTest, RemovingTheActiveTickerSelectsTheNextOrTheNewLast) {
    ApplicationSettings settings = WithTickers({"AAPL", "MSFT", "NVDA"});
    ASSERT_TRUE(SelectTicker(settings, "MSFT"));
    // Entry 2 is given a distinct read mode, so the globals turning into RawData below shows that
    // NVDA's configuration was loaded when MSFT was removed.
    settings.watchlist[2].configuration.readMode = ReadMode::RawData;
    ASSERT_TRUE(RemoveActiveTicker(settings));
    EXPECT_EQ(settings.activeSymbol, "NVDA");
    EXPECT_EQ(TickerInputText(settings), "NVDA");
    EXPECT_EQ(settings.readMode, ReadMode::RawData);
    ASSERT_TRUE(RemoveActiveTicker(settings));  // the last one: the previous becomes active
    EXPECT_EQ(settings.activeSymbol, "AAPL");
    // Removing the only remaining ticker clears the active symbol and the input text; a further
    // removal has nothing to remove and returns false.
    ASSERT_TRUE(RemoveActiveTicker(settings));
    EXPECT_TRUE(settings.activeSymbol.empty());
    EXPECT_EQ(TickerInputText(settings), "");
    EXPECT_FALSE(RemoveActiveTicker(settings));
}

TEST(WatchlistTest, TheIntervalReachesEveryEntry) {
    ApplicationSettings settings = WithTickers({"AAPL", "MSFT", "NVDA"});
    settings.interval = 45;
    // ApplyIntervalToAll copies the global interval into every entry, not just the active one.
    ApplyIntervalToAll(settings);
    for (const auto& entry : settings.watchlist) {
        EXPECT_EQ(entry.configuration.interval, 45) << entry.symbol;
    }
}

}  // namespace
