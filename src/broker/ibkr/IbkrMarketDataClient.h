#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "broker/MarketData.h"
#include "broker/ReconnectBackoff.h"
#include "broker/ibkr/IbkrConnectionSettings.h"
#include "broker/ibkr/IbkrMarketDataTransport.h"
#include "diagnostics/Sink.h"

namespace vantora::broker {

struct IbkrClockReading {
    std::int64_t unixSeconds = 0;
    bool valid = false;
};

// Wall-clock time, for the New York trading date.
class IbkrMarketDataClock {
public:
    virtual ~IbkrMarketDataClock() = default;
    virtual IbkrClockReading Now() = 0;
};

// The system clock, whole seconds rounded down.
class SystemIbkrMarketDataClock final : public IbkrMarketDataClock {
public:
    IbkrClockReading Now() override;
};

struct IbkrMarketDataClientDependencies {
    std::function<std::unique_ptr<IbkrMarketDataTransport>(IbkrMarketDataTransportSink&)> transportFactory;
    std::shared_ptr<IbkrMarketDataClock> clock;
    // Waits before reconnecting and before asking again for a history the gateway paced.
    ReconnectBackoffSettings backoff;
    // IB Gateway paces a history request identical to one made less than this long before.
    std::chrono::milliseconds identicalHistoryPause{15000};
    // Request ids are drawn from here on; only tests start elsewhere, to reach the end of the range.
    std::int32_t firstRequestId = 1;
    // A client id in use (326) is tried this many times before it counts as final.
    unsigned clientIdInUseAttempts = 3;
    // Called after each new snapshot is published, on the publishing thread and with no lock held,
    // so the UI loop can sleep until there is something to show; may be empty.
    std::function<void()> published;
};

// Market data from IB Gateway or Trader Workstation: one worker thread drives the transport and
// publishes versioned snapshots that the UI thread polls.
class IbkrMarketDataClient final : public MarketDataClient {
public:
    IbkrMarketDataClient(const IbkrConnectionSettings& settings, std::shared_ptr<diagnostics::Sink> sink,
                         IbkrMarketDataClientDependencies dependencies);
    ~IbkrMarketDataClient() override;
    IbkrMarketDataClient(const IbkrMarketDataClient&) = delete;
    IbkrMarketDataClient& operator=(const IbkrMarketDataClient&) = delete;

    void SetSymbols(std::vector<std::string> symbols) override;
    void Stop() override;
    bool TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) override;

    class Implementation;

private:
    std::unique_ptr<Implementation> implementation_;
};

// The shell's provider: none, with one logged error, for invalid settings. The factory and clock of
// the dependencies are the production ones the shell supplies.
std::unique_ptr<MarketDataClient> CreateIbkrProvider(const IbkrConnectionSettings& settings,
                                                     const std::shared_ptr<diagnostics::Sink>& sink,
                                                     IbkrMarketDataClientDependencies dependencies);

}  // namespace vantora::broker
