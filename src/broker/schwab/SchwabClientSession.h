#pragma once

#include "broker/schwab/SchwabCredentials.h"
#include "broker/schwab/SchwabTokenSet.h"

namespace vantora::broker {

// What the shell hands the market data client: the saved credentials and the tokens of this run. The
// tokens go first when it is destroyed; both wipe themselves.
struct SchwabClientSession {
    SchwabCredentials credentials;
    SchwabTokenSet tokens;
};

}  // namespace vantora::broker
