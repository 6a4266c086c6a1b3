#pragma once
// Owns the Schwab client's production collaborators.

#include "broker/schwab/SchwabMarketDataClient.h"

namespace vantora::platform::linux {

// The Schwab client's production collaborators: the Linux transport with the system CA store, the
// system clock and the fixed Schwab API origin.
broker::SchwabMarketDataClientDependencies DefaultSchwabClientDependencies();

// The same collaborators pointed at another origin, trusting an extra CA (test builds only).
broker::SchwabMarketDataClientDependencies SchwabClientDependenciesFor(std::string origin,
                                                                       std::string certificateAuthorities);

}  // namespace vantora::platform::linux
