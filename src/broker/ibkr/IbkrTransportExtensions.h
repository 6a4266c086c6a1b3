#pragma once

#include <cstdint>

namespace vantora::broker {

// The volume and trade count of a historical bar, which the bar record itself does not carry.
struct IbkrBarActivity {
    double volume = 0.0;
    std::int32_t count = 0;
};

// What the TWS protocol offers beyond the market-data sink's calls. The transport finds it with
// dynamic_cast, so a sink without it still works (it just cannot tell filler bars apart).
// OnHistoricalBarActivity comes right before the OnHistoricalData or OnHistoricalDataUpdate call of
// the same bar, on the same thread.
class IbkrTransportSinkExtensions {
public:
    virtual ~IbkrTransportSinkExtensions() = default;
    virtual void OnHistoricalBarActivity(std::int32_t requestId, const IbkrBarActivity& activity) = 0;
};

}  // namespace vantora::broker
