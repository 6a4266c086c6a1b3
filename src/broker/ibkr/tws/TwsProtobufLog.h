#pragma once

#include <memory>

#include "diagnostics/Sink.h"

namespace vantora::broker {

// Sends libprotobuf's own log lines to the program's log instead of standard error, at most a few a
// minute, so a gateway that keeps sending what libprotobuf complains about cannot flood either. The
// sink is held weakly; once it is gone the lines are dropped. Call it before any decoding starts.
void RouteProtobufLogTo(const std::shared_ptr<diagnostics::Sink>& sink);

}  // namespace vantora::broker
