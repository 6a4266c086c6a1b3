#pragma once

#include <chrono>
#include <memory>

#include "broker/ibkr/IbkrMarketDataTransport.h"
#include "platform/linux/transport/LinuxHostResolver.h"

namespace vantora::platform::linux {

struct LinuxIbkrTransportTimings {
    // The TCP connect and the gateway's handshake reply together.
    std::chrono::milliseconds connectTimeout{15000};
    // IB sends no heartbeat: a current-time request this often, and a connection silent this long is lost.
    std::chrono::milliseconds keepAliveInterval{20000};
    std::chrono::milliseconds silenceLimit{60000};
};

// Our own client of the TWS socket protocol: one socket, one thread that reads and writes it, and the
// signal that thread issues when it has queued something for ProcessMessages. Every sink call, the
// socket's own failures included, is made on the thread that calls ProcessMessages (or Connect and the
// requests, for the errors raised there), in the order the bytes arrived. A failed connect's error 502
// says why in the system's words, when the system gave any ("Connecting to IB Gateway failed with
// system error 111 (connection refused)"). A host name is looked up apart from the caller;
// `beforeHostLookup` lets tests hold that lookup.
std::unique_ptr<broker::IbkrMarketDataTransport> CreateLinuxIbkrMarketDataTransport(
    broker::IbkrMarketDataTransportSink& sink, LinuxIbkrTransportTimings timings = {},
    HostLookupSeam beforeHostLookup = {});

}  // namespace vantora::platform::linux
