#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "broker/MarketData.h"

namespace vantora::bench {

// Times each change from its send to the poll of TryGetSnapshot that first shows it. The sender puts
// the change's sequence number plus one into a symbol's bid size and calls Sent just before sending;
// a thread of the probe polls the client meanwhile, as the UI thread does.
class BidSizeLatencyProbe {
public:
    using Clock = std::chrono::steady_clock;

    BidSizeLatencyProbe(broker::MarketDataClient& client, std::size_t count, std::size_t symbols)
        : client_(client),
          symbols_(symbols),
          sentAt_(std::make_unique<std::atomic<std::int64_t>[]>(count)),
          count_(count) {
        latencies_.reserve(count);
    }

    void Start() {
        done_ = false;
        poller_ = std::thread([this] { Poll(); });
    }
    void Sent(std::size_t sequence) { sentAt_[sequence] = Nanos(Clock::now()); }
    // Lets the last changes arrive, then stops polling.
    void Finish() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        done_ = true;
        poller_.join();
    }

    // The median, 90th and 99th percentiles in microseconds; false when nothing was seen.
    bool Report(benchmark::State& state) {
        if (latencies_.empty()) {
            return false;
        }
        std::sort(latencies_.begin(), latencies_.end());
        const auto percentile = [&](double p) {
            const auto at = static_cast<std::size_t>(p * static_cast<double>(latencies_.size() - 1));
            return static_cast<double>(latencies_[at]) / 1000.0;
        };
        state.counters["p50_us"] = percentile(0.5);
        state.counters["p90_us"] = percentile(0.9);
        state.counters["p99_us"] = percentile(0.99);
        state.counters["seen"] = static_cast<double>(latencies_.size());
        return true;
    }

private:
    static std::int64_t Nanos(Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }

    void Poll() {
        broker::MarketDataSnapshot seen;
        std::vector<std::uint64_t> lastSeen(symbols_, 0);
        while (!done_.load(std::memory_order_relaxed)) {
            if (!client_.TryGetSnapshot(seen.version, seen)) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                continue;
            }
            const auto now = Nanos(Clock::now());
            for (std::size_t i = 0; i < seen.quotes.size() && i < symbols_; ++i) {
                const auto& bid = seen.quotes[i][broker::QuoteField::BidSize];
                if (bid.present && bid.AsInteger() > lastSeen[i] && bid.AsInteger() <= count_) {
                    lastSeen[i] = bid.AsInteger();
                    const auto sent = sentAt_[bid.AsInteger() - 1].load();
                    if (sent != 0) {
                        latencies_.push_back(now - sent);
                    }
                }
            }
        }
    }

    broker::MarketDataClient& client_;
    const std::size_t symbols_;
    std::unique_ptr<std::atomic<std::int64_t>[]> sentAt_;
    const std::size_t count_;
    std::vector<std::int64_t> latencies_;
    std::atomic<bool> done_{false};
    std::thread poller_;
};

}  // namespace vantora::bench
