#pragma once

#include <cstdint>
#include <vector>

#include "app/WorkspaceRecords.h"
#include "broker/MarketData.h"

// Bit n set when QuoteField n differs between the two quotes (field 16 by the computed net change).
std::uint32_t ChangedFieldMask(const vantora::broker::Quote& previous, const vantora::broker::Quote& next);

// Applies one provider snapshot to the watchlist. False (nothing changed) when the quotes do not
// match the watchlist entry by entry; an empty list always matches. A price that is not finite is
// taken as absent, so it is never shown, spoken or highlighted.
bool ApplySnapshots(ApplicationSettings& settings, vantora::broker::ConnectionState state,
                    std::vector<vantora::broker::Quote> quotes, bool fresh);

void BeginAwaitingFreshData(ApplicationSettings& settings);
void ClearWatchlistQuotes(ApplicationSettings& settings);
bool IsAudioPaused(const ApplicationSettings& settings);
