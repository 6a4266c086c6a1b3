#pragma once
// Owns folding several frames' requests into one pass of the loop.

#include <vector>

#include "app/WorkspaceRecords.h"
#include "broker/MarketData.h"
#include "ui/MainWindowViewCommands.h"

// Folds one frame's requests into those still pending; several frames can be drawn between two
// passes of the loop (for instance while the window is resized).
void MergeUiCommands(UiCommands& pending, UiCommands&& frame);

// One quote per watchlist entry holding only its symbol, so the view clears the shown values.
std::vector<vantora::broker::Quote> WatchlistPlaceholderQuotes(const ApplicationSettings& settings);
