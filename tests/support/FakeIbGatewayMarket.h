#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/FakeIbGateway.h"
#include "support/IbkrGatewayFixture.h"

namespace vantora::test {

// A fake gateway's market: answers contract, market-data, history and time requests from a table of
// symbols, as IB Gateway does. An unknown symbol gets error 200 on its request id.
class FakeIbGatewayMarket {
public:
    explicit FakeIbGatewayMarket(FakeIbGateway& gateway);
    ~FakeIbGatewayMarket();
    FakeIbGatewayMarket(const FakeIbGatewayMarket&) = delete;
    FakeIbGatewayMarket& operator=(const FakeIbGatewayMarket&) = delete;

    void SetSymbol(const std::string& symbol, GatewaySymbol data);
    // The request id of the symbol's latest market-data request, once one arrived.
    std::optional<std::int32_t> WaitForMarketData(const std::string& symbol, int occurrence = 1,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // When each history request of this bar size ("1 day", "1 min") for the symbol arrived.
    std::vector<std::chrono::steady_clock::time_point> HistoryRequests(const std::string& symbol,
                                                                       const std::string& barSize);
    // A silent gateway keeps the socket open and answers nothing, not even the time.
    void SetSilent(bool silent);
    // Silent until the next connection starts its API: a half-open socket the client must give up.
    void SilenceThisConnection();

private:
    void Answer(const FakeIbGatewayRequest& request);

    FakeIbGateway& gateway_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool silent_ = false;
    bool speakOnStartApi_ = false;
    std::map<std::string, GatewaySymbol> symbols_;
    std::map<std::string, std::pair<int, std::int32_t>> marketData_;  // count, latest id
    std::map<std::pair<std::string, std::string>, std::vector<std::chrono::steady_clock::time_point>> histories_;
};

}  // namespace vantora::test
