#pragma once
// Owns the Alpaca client's production collaborators.

#include "broker/alpaca/AlpacaMarketDataClient.h"

namespace vantora::platform::linux {

// The Alpaca client's production collaborators: the Linux transport with the system CA store and the
// fixed Alpaca origins.
broker::AlpacaClientDependencies DefaultAlpacaClientDependencies();

}  // namespace vantora::platform::linux
