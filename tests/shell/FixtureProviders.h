#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/ShellProviders.h"

// How the fixture quotes move after the client went live.
struct FixtureStream {
    // Value changes a second, spread round-robin over the symbols; 0 keeps a live stream silent;
    // below 0 there is no stream at all (fixed quotes).
    int eventsPerSecond = -1;
    // The client publishes while it is built, as one whose worker publishes at once.
    bool publishWhenBuilt = false;
    // Called after each change, as a provider announces its publications; may be empty.
    std::function<void()> published;
};

// Providers for pictures and measurements of the program: an Alpaca client that is live at once
// with fixture quotes for whatever symbols it is given, optionally changing them at a steady rate,
// beside the given Schwab door.
std::unique_ptr<ShellProviders> MakeFixtureProviders(FixtureStream stream, std::shared_ptr<SchwabShellDoor> schwab);

// Adds the symbols to the watchlist as the command bar would.
void AddFixtureWatchlist(ApplicationSettings& settings, const std::vector<std::string>& symbols);
