#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/MarketData.h"
#include "broker/ReconnectBackoff.h"
#include "broker/TransportFactory.h"
#include "broker/schwab/SchwabApi.h"
#include "broker/schwab/SchwabClientSession.h"
#include "broker/schwab/SchwabCredentialPersistence.h"
#include "broker/schwab/SchwabCredentialSaver.h"
#include "broker/schwab/SchwabHttpTransport.h"
#include "diagnostics/Sink.h"

namespace vantora::broker {

// Unix seconds (UTC); absent when the time cannot be read.
class SchwabMarketDataClock {
public:
    virtual ~SchwabMarketDataClock() = default;
    virtual std::optional<std::int64_t> Now() = 0;
};

// The system clock.
std::shared_ptr<SchwabMarketDataClock> MakeSystemSchwabMarketDataClock();

// What the client is built with. Production uses the fixed origin; tests point it at a loopback service.
struct SchwabMarketDataClientDependencies {
    std::shared_ptr<SchwabHttpTransport> transport;
    std::shared_ptr<SchwabMarketDataClock> clock;
    std::shared_ptr<transport::TransportFactory> sockets;  // makes the streamer WebSocket
    std::string apiOrigin{SchwabApiOrigin};
    // The wait before every retry of a transient failure and every reconnect of a dropped stream.
    ReconnectBackoffSettings backoff{};
    // A live stream that brings neither data nor a heartbeat for this long is taken as dead.
    std::chrono::milliseconds streamSilenceLimit{60000};
    // Called after each new snapshot is published, on the publishing thread and with no lock held,
    // so the UI loop can sleep until there is something to show; may be empty.
    std::function<void()> published;
    // Writes rotated refresh tokens off the worker. Shared with an owner that outlives the client, so
    // stopping or destroying the client never waits for the keyring; the client makes its own when empty.
    std::shared_ptr<SchwabCredentialSaver> credentialSaver;
};

// Market data from Charles Schwab: one worker thread runs one subscription session at a time (token
// check, REST bootstrap, streamer) and publishes versioned snapshots that the UI thread polls.
class SchwabMarketDataClient final : public MarketDataClient {
public:
    // Throws std::invalid_argument when the transport, the clock or the socket factory is missing.
    SchwabMarketDataClient(std::unique_ptr<SchwabClientSession> session,
                           std::shared_ptr<SchwabCredentialPersistence> persistence,
                           std::shared_ptr<diagnostics::Sink> sink, SchwabMarketDataClientDependencies dependencies);
    ~SchwabMarketDataClient() override;
    SchwabMarketDataClient(const SchwabMarketDataClient&) = delete;
    SchwabMarketDataClient& operator=(const SchwabMarketDataClient&) = delete;

    void SetSymbols(std::vector<std::string> symbols) override;
    void Stop() override;
    bool TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) override;

    class Implementation;

private:
    std::unique_ptr<Implementation> implementation_;
};

// Whether a watchlist may be subscribed: 1-64 bytes of "-", ".", "/", 0-9, A-Z and single inner
// spaces per symbol, no symbol twice.
bool IsValidSchwabSymbol(std::string_view symbol) noexcept;
bool IsValidSchwabSymbolList(const std::vector<std::string>& symbols);

}  // namespace vantora::broker
