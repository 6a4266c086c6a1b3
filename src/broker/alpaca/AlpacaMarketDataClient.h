#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "broker/MarketData.h"
#include "broker/ReconnectBackoff.h"
#include "broker/TransportFactory.h"
#include "broker/alpaca/AlpacaCredentials.h"
#include "diagnostics/Sink.h"

namespace vantora::broker {

inline constexpr std::string_view AlpacaRestOrigin = "https://data.alpaca.markets";
inline constexpr std::string_view AlpacaStreamOrigin = "wss://stream.data.alpaca.markets";

// What the client is built with. Production uses the fixed origins; tests point them at loopback servers.
struct AlpacaClientDependencies {
    std::shared_ptr<transport::TransportFactory> transport;
    std::string restOrigin{AlpacaRestOrigin};
    std::string streamOrigin{AlpacaStreamOrigin};
    // Waits before each retry of a transient failure: doubling from the first to the largest, with
    // jitter; they start over once a stream stayed live long enough.
    ReconnectBackoffSettings reconnect;
    // The time the back-off reads and the published retry time is dated by (never the waits themselves);
    // tests move it past a long live stretch.
    std::function<std::chrono::steady_clock::time_point()> now;
    // Called after each new snapshot is published, on the publishing thread and with no lock held,
    // so the UI loop can sleep until there is something to show; may be empty.
    std::function<void()> published;
};

// Market data from the Alpaca data API: one worker thread runs one stream session at a time and
// publishes versioned snapshots that the UI thread polls.
class AlpacaMarketDataClient final : public MarketDataClient {
public:
    AlpacaMarketDataClient(std::shared_ptr<const AlpacaCredentials> credentials,
                           std::shared_ptr<diagnostics::Sink> sink, AlpacaClientDependencies dependencies);
    ~AlpacaMarketDataClient() override;
    AlpacaMarketDataClient(const AlpacaMarketDataClient&) = delete;
    AlpacaMarketDataClient& operator=(const AlpacaMarketDataClient&) = delete;

    void SetSymbols(std::vector<std::string> symbols) override;
    void Stop() override;
    bool TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) override;

    class Implementation;

private:
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::broker
