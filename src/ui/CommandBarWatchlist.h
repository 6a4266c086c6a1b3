#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/WorkspaceRecords.h"

// Watchlist operations behind the command bar and the strip view. They change only the
// workspace; the views turn their results into requests.

enum class AddTickerResult : std::int32_t {
    Added = 0,
    AlreadyPresent = 1,  // now selected
    WatchlistFull = 2,
    EmptyInput = 3,
    Refused = 4,  // not a stock symbol; nothing changed
};

inline constexpr std::string_view WatchlistFullText = "The watchlist supports up to 30 tickers";
inline constexpr std::string_view RefusedSymbolText = "A ticker symbol has 1 to 15 letters, digits, '.', '-' or '/'";

// The symbol as the watchlist keeps it (upper case), or nothing when the text is not one: 1 to 15
// characters of letters, digits, '.', '-' and '/', and never "." or "..".
std::optional<std::string> NormalizeTickerSymbol(std::string_view text);

// The text of the 16-byte ticker input up to its terminator.
std::string_view TickerInputText(const ApplicationSettings& settings);
void SetTickerInput(ApplicationSettings& settings, std::string_view symbol);

AddTickerResult AddTicker(ApplicationSettings& settings);
bool SelectTicker(ApplicationSettings& settings, std::string_view symbol);
bool RemoveActiveTicker(ApplicationSettings& settings);

WatchlistEntry* FindActiveEntry(ApplicationSettings& settings);
const WatchlistEntry* FindActiveEntry(const ApplicationSettings& settings);
std::vector<std::string> WatchlistSymbols(const ApplicationSettings& settings);

void StoreActiveTickerConfiguration(ApplicationSettings& settings);

// The interval is one value for all entries: the settings' interval goes into every entry.
void ApplyIntervalToAll(ApplicationSettings& settings);
