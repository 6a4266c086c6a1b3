#pragma once

#include <cstdint>

namespace vantora::broker {

// Two things the TWS protocol offers beyond the market-data transport's calls. The client finds
// them with dynamic_cast, so a transport without them still works (no keep-alive, no filler test).

// The gateway sends nothing on an idle connection; an answered time request proves it is alive.
class IbkrKeepAliveTransport {
public:
    virtual ~IbkrKeepAliveTransport() = default;
    virtual void RequestCurrentTime() = 0;
};

// The volume and trade count of a historical bar, which the bar record itself does not carry.
struct IbkrBarActivity {
    double volume = 0.0;
    std::int32_t count = 0;
};

// Implemented by the client's sink. OnHistoricalBarActivity comes right before the
// OnHistoricalData or OnHistoricalDataUpdate call of the same bar, on the same thread.
class IbkrTransportSinkExtensions {
public:
    virtual ~IbkrTransportSinkExtensions() = default;
    virtual void OnCurrentTime(std::int64_t unixSeconds) = 0;
    virtual void OnHistoricalBarActivity(std::int32_t requestId, const IbkrBarActivity& activity) = 0;
};

}  // namespace vantora::broker
