/*
 * Folds the UI requests of several drawn frames into one pending set. Optional values take the
 * newest frame's value, and raised flags stay raised. A provider switch wipes every pending
 * provider action. The file also builds symbol-only watchlist quotes.
 */
#include "shell/UiCommandsMerge.h"

#include <utility>

void MergeUiCommands(UiCommands& pending, UiCommands&& frame) {
    if (frame.alwaysOnTop) {
        pending.alwaysOnTop = frame.alwaysOnTop;
    }
    if (frame.logging) {
        pending.logging = frame.logging;
    }
    // A switch drops provider actions queued by earlier frames. The block below then ignores this
    // frame's own actions.
    if (frame.providerSwitch) {
        pending.provider = frame.provider;
        pending.providerSwitch = true;
        pending.alpaca.reset();
        pending.ibkr.reset();
        pending.schwab.reset();
    }
    if (frame.applyGeometry) {
        pending.geometry = frame.geometry;
        pending.applyGeometry = true;
    }
    if (frame.symbols) {
        pending.symbols = std::move(frame.symbols);
    }
    if (!frame.providerSwitch) {
        // Of the three provider actions the last requested one wins.
        if (frame.alpaca) {
            pending.alpaca = std::move(frame.alpaca);
            pending.ibkr.reset();
            pending.schwab.reset();
        }
        if (frame.ibkr) {
            pending.ibkr = std::move(frame.ibkr);
            pending.alpaca.reset();
            pending.schwab.reset();
        }
        if (frame.schwab) {
            pending.schwab = std::move(frame.schwab);
            pending.alpaca.reset();
            pending.ibkr.reset();
        }
    }
    // A frame with settingsChanged false never clears a pending true.
    pending.settingsChanged = pending.settingsChanged || frame.settingsChanged;
}

std::vector<vantora::broker::Quote> WatchlistPlaceholderQuotes(const ApplicationSettings& settings) {
    std::vector<vantora::broker::Quote> quotes;
    quotes.reserve(settings.watchlist.size());
    for (const auto& entry : settings.watchlist) {
        quotes.emplace_back(entry.symbol);
    }
    return quotes;
}
