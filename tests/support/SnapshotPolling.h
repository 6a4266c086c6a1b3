#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "broker/MarketData.h"

namespace vantora::test {

// Polls a client until a snapshot satisfies the predicate; the last one seen is kept in latest.
inline bool PollSnapshots(broker::MarketDataClient& client, broker::MarketDataSnapshot& latest,
                          const std::function<bool(const broker::MarketDataSnapshot&)>& predicate,
                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        broker::MarketDataSnapshot snapshot;
        if (client.TryGetSnapshot(latest.version, snapshot)) {
            latest = snapshot;
            if (predicate(latest)) {
                return true;
            }
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace vantora::test
