/*
 * Edits the watchlist held in ApplicationSettings: entries are keyed by symbol, and one active
 * symbol has its per-ticker configuration mirrored in the settings' live fields. Adding or
 * selecting first stores the live fields into the outgoing entry and then applies the incoming
 * entry's configuration, so edits made while a ticker was active are kept. The ticker input is a
 * fixed character array, kept nul-terminated and set to the active symbol.
 */
#include "ui/CommandBarWatchlist.h"

#include <algorithm>
#include <cstring>

namespace {

// Only ASCII letters, digits, '.', '-' and '/' pass; spaces and non-ASCII bytes fail.
bool IsSymbolCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '/';
}

// This is a linear search that returns a pointer into the vector; a later push_back or erase can
// invalidate that pointer.
WatchlistEntry* FindEntry(ApplicationSettings& settings, std::string_view symbol) {
    for (auto& entry : settings.watchlist) {
        if (entry.symbol == symbol) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

// The length is checked before the characters, and "." and ".." are refused even though their
// characters pass. Lower case is shifted up, so "abc-1" becomes "ABC-1".
std::optional<std::string> NormalizeTickerSymbol(std::string_view text) {
    if (text.empty() || text.size() > MaxSymbolLength || text == "." || text == "..") {
        return std::nullopt;
    }
    std::string symbol(text);
    for (char& c : symbol) {
        if (!IsSymbolCharacter(c)) {
            return std::nullopt;
        }
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return symbol;
}

std::string_view TickerInputText(const ApplicationSettings& settings) {
    const auto& input = settings.tickerInput;
    // strnlen is bounded by the array size, so an unterminated buffer yields at most the whole
    // array.
    return std::string_view(input.data(), strnlen(input.data(), input.size()));
}

void SetTickerInput(ApplicationSettings& settings, std::string_view symbol) {
    // Zero-fills the array and then copies at most size − 1 bytes, so a terminator always remains
    // and longer text is cut.
    settings.tickerInput.fill('\0');
    const std::size_t length = std::min(symbol.size(), settings.tickerInput.size() - 1);
    std::memcpy(settings.tickerInput.data(), symbol.data(), length);
}

// The checks run in this order: empty, invalid, duplicate, full. A duplicate is selected even when
// the list is full. A new entry starts with a copy of the current live configuration, and the
// input is rewritten in normalized form, so typing "abc" then shows "ABC".
AddTickerResult AddTicker(ApplicationSettings& settings) {
    const std::string_view typed = TickerInputText(settings);
    if (typed.empty()) {
        return AddTickerResult::EmptyInput;
    }
    const auto symbol = NormalizeTickerSymbol(typed);
    if (!symbol) {
        return AddTickerResult::Refused;
    }
    if (FindEntry(settings, *symbol) != nullptr) {
        SelectTicker(settings, *symbol);
        return AddTickerResult::AlreadyPresent;
    }
    if (settings.watchlist.size() >= MaxWatchlistEntries) {
        return AddTickerResult::WatchlistFull;
    }
    // This must run while activeSymbol still names the outgoing ticker; otherwise its live edits
    // would be lost.
    StoreActiveTickerConfiguration(settings);
    WatchlistEntry entry;
    entry.symbol = *symbol;
    entry.quote = vantora::broker::Quote(*symbol);
    entry.configuration = CaptureTickerConfiguration(settings);
    settings.watchlist.push_back(std::move(entry));
    settings.activeSymbol = *symbol;
    ApplyTickerConfiguration(settings.watchlist.back().configuration, settings);
    settings.statusText.clear();
    SetTickerInput(settings, *symbol);
    return AddTickerResult::Added;
}

bool SelectTicker(ApplicationSettings& settings, std::string_view symbol) {
    if (FindEntry(settings, symbol) == nullptr) {
        return false;
    }
    StoreActiveTickerConfiguration(settings);
    settings.activeSymbol = std::string(symbol);
    SetTickerInput(settings, symbol);
    ApplyTickerConfiguration(FindEntry(settings, symbol)->configuration, settings);
    return true;
}

// The next active entry takes the removed index, clamped to the new last index. Removing C from A,
// B, C selects B, and removing A also selects B. The removed entry's configuration is not stored.
bool RemoveActiveTicker(ApplicationSettings& settings) {
    auto& list = settings.watchlist;
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const WatchlistEntry& entry) { return entry.symbol == settings.activeSymbol; });
    if (found == list.end()) {
        return false;
    }
    const auto removedIndex = static_cast<std::size_t>(found - list.begin());
    list.erase(found);
    if (list.empty()) {
        settings.activeSymbol.clear();
        SetTickerInput(settings, "");
    } else {
        const WatchlistEntry& next = list[std::min(removedIndex, list.size() - 1)];
        settings.activeSymbol = next.symbol;
        SetTickerInput(settings, next.symbol);
        ApplyTickerConfiguration(next.configuration, settings);
    }
    settings.statusText.clear();
    return true;
}

WatchlistEntry* FindActiveEntry(ApplicationSettings& settings) {
    return settings.activeSymbol.empty() ? nullptr : FindEntry(settings, settings.activeSymbol);
}

const WatchlistEntry* FindActiveEntry(const ApplicationSettings& settings) {
    return FindActiveEntry(const_cast<ApplicationSettings&>(settings));
}

std::vector<std::string> WatchlistSymbols(const ApplicationSettings& settings) {
    std::vector<std::string> symbols;
    symbols.reserve(settings.watchlist.size());
    for (const auto& entry : settings.watchlist) {
        symbols.push_back(entry.symbol);
    }
    return symbols;
}

void StoreActiveTickerConfiguration(ApplicationSettings& settings) {
    if (WatchlistEntry* entry = FindActiveEntry(settings)) {
        entry->configuration = CaptureTickerConfiguration(settings);
    }
}

void ApplyIntervalToAll(ApplicationSettings& settings) {
    for (auto& entry : settings.watchlist) {
        entry.configuration.interval = settings.interval;
    }
}
