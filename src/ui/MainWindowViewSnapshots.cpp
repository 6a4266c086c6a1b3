/*
 * Brings provider snapshots into the watchlist entries held in ApplicationSettings, keeping each
 * entry's quote, halted flag, changed-field mask and update counter in step. ApplySnapshots first
 * checks that the quotes line up with the watchlist symbol by symbol. It then takes one of two
 * paths: while a new list is still connecting after BeginAwaitingFreshData, it fills in only the
 * entries that got data; otherwise it overwrites every entry, and highlights changes only while
 * live. ClearWatchlistQuotes empties every entry and ends the wait, and IsAudioPaused reads the
 * active entry's halted flag.
 */
#include "ui/MainWindowViewSnapshots.h"

#include <cmath>
#include <cstddef>

#include "app/ValueFormatting.h"
#include "ui/CommandBarWatchlist.h"

using vantora::broker::ConnectionState;
using vantora::broker::ConnectionStateConnecting;
using vantora::broker::ConnectionStateLive;
using vantora::broker::IsIntegerField;
using vantora::broker::Quote;
using vantora::broker::QuoteField;

namespace {

// Integer fields are left as they are. A present double that is NaN or infinite is cleared, so
// ChangedFieldMask and the views treat it as absent.
void DropNonFiniteValues(Quote& quote) {
    for (std::size_t i = 0; i < vantora::broker::StoredQuoteFieldCount; ++i) {
        auto& value = quote.values[i];
        if (value.present && !IsIntegerField(static_cast<QuoteField>(i)) && !std::isfinite(value.AsDouble())) {
            value.Clear();
        }
    }
}

// Any value or a trading status: something the provider's session has learned about the symbol.
bool CarriesData(const Quote& quote) {
    // A reported trading status counts as data even when every value is absent.
    if (quote.status != vantora::broker::TradingStatusNotReported) {
        return true;
    }
    for (const auto& value : quote.values) {
        if (value.present) {
            return true;
        }
    }
    return false;
}

// Absent on both sides counts as equal, whatever doubles are stored. Present on one side only, or
// unequal values, counts as a difference.
bool DoublesDiffer(bool hasA, double a, bool hasB, double b) {
    return hasA != hasB || (hasA && a != b);
}

// Halted sets the flag and trading clears it. Closed keeps the previous flag. No status keeps it
// only while live, so a halt followed by an unreported quote while connecting gives false.
bool NextHaltedFlag(vantora::broker::TradingStatus status, bool kept, ConnectionState state) {
    switch (status) {
    case vantora::broker::TradingStatusNotReported:
        return state == ConnectionStateLive ? kept : false;
    case vantora::broker::TradingStatusTrading:
        return false;
    case vantora::broker::TradingStatusHalted:
        return true;
    case vantora::broker::TradingStatusClosed:
        return kept;
    default:
        return false;
    }
}

}  // namespace

// Field i maps to bit i, e.g. only field 2 differing gives 0x4. Integer fields compare as integers
// and the rest go through DoublesDiffer.
std::uint32_t ChangedFieldMask(const Quote& previous, const Quote& next) {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < vantora::broker::StoredQuoteFieldCount; ++i) {
        const auto field = static_cast<QuoteField>(i);
        const auto& a = previous[field];
        const auto& b = next[field];
        const bool differs = IsIntegerField(field)
                                 ? (a.present != b.present || (a.present && a.AsInteger() != b.AsInteger()))
                                 : DoublesDiffer(a.present, a.AsDouble(), b.present, b.AsDouble());
        if (differs) {
            mask |= 1u << i;
        }
    }
    // The net change is computed from each quote rather than read from its values, so its bit is
    // set apart from the loop.
    const auto changeBefore = ComputeNetChange(previous);
    const auto changeAfter = ComputeNetChange(next);
    if (DoublesDiffer(changeBefore.has_value(), changeBefore.value_or(0.0), changeAfter.has_value(),
                      changeAfter.value_or(0.0))) {
        mask |= 1u << static_cast<std::uint32_t>(QuoteField::NetChange);
    }
    return mask;
}

bool ApplySnapshots(ApplicationSettings& settings, ConnectionState state, std::vector<Quote> quotes, bool fresh) {
    auto& watchlist = settings.watchlist;
    // An empty list skips the check, so a state-only update changes the connection state without
    // touching any entry.
    if (!quotes.empty()) {
        // A wrong size or any symbol out of place rejects the whole snapshot before anything is
        // written.
        if (quotes.size() != watchlist.size()) {
            return false;
        }
        for (std::size_t i = 0; i < quotes.size(); ++i) {
            if (quotes[i].symbol != watchlist[i].symbol) {
                return false;
            }
        }
    }
    // The state stays Connecting and awaitingFreshData stays set. An entry without data keeps its
    // old quote and counter but loses its mask and halted flag.
    if (settings.awaitingFreshData && state == ConnectionStateConnecting) {
        // A new list still connecting: each entry keeps what it showed until the new session has
        // values for it, which show at once (the connecting state keeps them silent and unmarked).
        settings.connectionState = ConnectionStateConnecting;
        for (std::size_t i = 0; i < watchlist.size(); ++i) {
            WatchlistEntry& entry = watchlist[i];
            entry.changedFieldMask = 0;
            entry.halted = false;
            // The bound check is needed because quotes may be empty on this path.
            if (i < quotes.size() && CarriesData(quotes[i])) {
                DropNonFiniteValues(quotes[i]);
                entry.halted = NextHaltedFlag(quotes[i].status, false, state);
                entry.quote = std::move(quotes[i]);
                ++entry.updateCounter;
            }
        }
        return true;
    }
    settings.connectionState = state;
    // Any state other than connecting, an error included, ends the wait for fresh data.
    if (state != ConnectionStateConnecting) {
        settings.awaitingFreshData = false;
    }
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        WatchlistEntry& entry = watchlist[i];
        Quote& quote = quotes[i];
        DropNonFiniteValues(quote);
        // A fresh session drops the old halted flag, so a closed or unreported status cannot carry
        // forward a halt from the previous session.
        const bool kept = fresh ? false : entry.halted;
        entry.halted = NextHaltedFlag(quote.status, kept, state);
        // Outside the live state the mask is zero, so values arriving while connecting or after an
        // error are not highlighted.
        entry.changedFieldMask = state == ConnectionStateLive ? ChangedFieldMask(entry.quote, quote) : 0;
        entry.quote = std::move(quote);
        ++entry.updateCounter;
    }
    return true;
}

// The quotes stay, so old values remain on screen until ApplySnapshots brings the new session's
// data.
void BeginAwaitingFreshData(ApplicationSettings& settings) {
    settings.awaitingFreshData = true;
    for (auto& entry : settings.watchlist) {
        entry.changedFieldMask = 0;
        entry.halted = false;
    }
}

// Unlike BeginAwaitingFreshData, this keeps only each symbol and bumps the counter so the views
// redraw.
void ClearWatchlistQuotes(ApplicationSettings& settings) {
    settings.awaitingFreshData = false;
    for (auto& entry : settings.watchlist) {
        entry.quote = Quote(entry.symbol);
        ++entry.updateCounter;
        entry.changedFieldMask = 0;
        entry.halted = false;
    }
}

// With no active entry, audio is not paused.
bool IsAudioPaused(const ApplicationSettings& settings) {
    const WatchlistEntry* entry = FindActiveEntry(settings);
    return settings.audioOn && entry != nullptr && entry->halted;
}
