#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/ShellProviders.h"

// Providers for pictures of the program: an Alpaca client that is live at once with fixed
// quotes for whatever symbols it is given.
std::unique_ptr<ShellProviders> MakeFixtureProviders();

// Adds the symbols to the watchlist as the command bar would.
void AddFixtureWatchlist(ApplicationSettings& settings, const std::vector<std::string>& symbols);
