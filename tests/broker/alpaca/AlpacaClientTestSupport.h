#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker/alpaca/AlpacaMarketDataClient.h"
#include "diagnostics/Sink.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "support/FakeAlpacaService.h"
#include "support/RecordingSink.h"
#include "support/SnapshotPolling.h"

namespace vantora::test {

inline constexpr const char* TestKeyId = "AKTESTKEY";
inline constexpr const char* TestSecret = "test-secret-key";

// A client pointed at a fake service, with helpers that poll its snapshots.
class AlpacaClientHarness {
public:
    explicit AlpacaClientHarness(FakeAlpacaService& service) : service_(service) {
        transport.additionalCertificateAuthorities = service.CertificateAuthority();
        transport.connectTimeout = std::chrono::seconds(5);
        transport.responseTimeout = std::chrono::seconds(10);
        dependencies.restOrigin = service.RestOrigin();
        dependencies.streamOrigin = service.StreamOrigin();
        dependencies.reconnect.firstDelay = std::chrono::milliseconds(20);
        dependencies.reconnect.largestDelay = std::chrono::milliseconds(200);
    }

    // The client goes first: its last publications still reach the record.
    ~AlpacaClientHarness() { client.reset(); }
    AlpacaClientHarness(const AlpacaClientHarness&) = delete;
    AlpacaClientHarness& operator=(const AlpacaClientHarness&) = delete;

    void Start(std::string keyId = TestKeyId, std::string secret = TestSecret, std::int32_t feed = 0) {
        dependencies.transport = platform::linux::CreateLinuxTransportFactory(transport);
        client = std::make_unique<broker::AlpacaMarketDataClient>(
            std::make_shared<const broker::AlpacaCredentials>(keyId, secret, feed), sink, dependencies);
        recorded_.store(client.get());
    }

    // Starts a client for the symbols and waits until it is live; gives the stream's peer.
    std::shared_ptr<WebSocketPeer> StartLive(std::vector<std::string> symbols) {
        Start();
        client->SetSymbols(std::move(symbols));
        auto peer = service_.WaitForStream();
        EXPECT_TRUE(peer);
        EXPECT_TRUE(WaitForState(broker::ConnectionStateLive)) << latest.message;
        return peer;
    }

    // Polls until a snapshot satisfies the predicate; the last one seen is kept in latest.
    bool WaitFor(const std::function<bool(const broker::MarketDataSnapshot&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return PollSnapshots(*client, latest, predicate, timeout);
    }
    bool WaitForState(broker::ConnectionState state, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return WaitFor([state](const auto& snapshot) { return snapshot.state == state; }, timeout);
    }

    // Keeps every snapshot the client publishes from now on (call before Start): a state that lasts one short
    // back-off can slip between two polls on a busy machine, never past this record.
    void RecordEveryPublication() {
        dependencies.published = [this] {
            broker::AlpacaMarketDataClient* recorded = recorded_.load();
            if (recorded == nullptr) {
                return;
            }
            std::lock_guard lock(publishedMutex_);
            broker::MarketDataSnapshot snapshot;
            if (recorded->TryGetSnapshot(lastRecordedVersion_, snapshot)) {
                lastRecordedVersion_ = snapshot.version;
                published_.push_back(std::move(snapshot));
                publishedChanged_.notify_all();
            }
        };
    }

    // Leaves out every snapshot recorded so far.
    void SkipPublished() {
        std::lock_guard lock(publishedMutex_);
        offered_ = published_.size();
    }

    // Offers each recorded snapshot in turn until one satisfies the predicate; the last one offered is kept
    // in latest.
    bool WaitForPublished(const std::function<bool(const broker::MarketDataSnapshot&)>& predicate,
                          std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(publishedMutex_);
        while (true) {
            while (offered_ < published_.size()) {
                latest = published_[offered_++];
                lock.unlock();
                const bool done = predicate(latest);
                lock.lock();
                if (done) {
                    return true;
                }
            }
            if (!publishedChanged_.wait_until(lock, deadline, [this] { return offered_ < published_.size(); })) {
                return false;
            }
        }
    }

    platform::linux::LinuxTransportDependencies transport = platform::linux::DefaultTransportDependencies();
    broker::AlpacaClientDependencies dependencies;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<broker::AlpacaMarketDataClient> client;
    broker::MarketDataSnapshot latest;

private:
    FakeAlpacaService& service_;
    std::atomic<broker::AlpacaMarketDataClient*> recorded_{nullptr};
    std::mutex publishedMutex_;
    std::condition_variable publishedChanged_;
    std::vector<broker::MarketDataSnapshot> published_;
    std::uint64_t lastRecordedVersion_ = 0;
    std::size_t offered_ = 0;
};

// Today's data for one symbol, with the values a live quote must show:
// previous close 125, 52-week 160 / 90, premarket 103 / 99.5, opening range 106 / 103.5, daily open 104,
// last 105.5, bid 105.4 x 3, ask 105.6 x 5, volume 123456, high 107, low 99.
inline FakeAlpacaSymbol StandardSymbol(const std::string& symbol, const broker::NewYorkDate& today) {
    using F = FakeAlpacaService;
    const auto day = [&](int offset) { return F::NewYorkTime(*broker::AddDays(today, offset), 0, 0); };
    FakeAlpacaSymbol data;
    data.dailyBars = {
        F::Bar(day(-365), 100, 5000, 1, 100),  // before the 52 weeks
        F::Bar(day(-364), 100, 160, 95, 100), F::Bar(day(-300), 100, 150, 90, 120), F::Bar(day(-1), 120, 130, 110, 125),
        F::Bar(day(0), 1, 999, 0.5, 5),  // the session's own day never counts as history
    };
    data.minuteBars = {
        F::Bar(F::NewYorkTime(today, 4, 0), 100, 101, 99.5, 100.5),
        F::Bar(F::NewYorkTime(today, 8, 15), 101, 103, 100, 102),
        F::Bar(F::NewYorkTime(today, 9, 30), 104, 105, 103.5, 104.5),
        F::Bar(F::NewYorkTime(today, 9, 34), 105, 106, 104, 105),
    };
    data.barsPerPage = 2;
    data.snapshot = R"({"symbol":")" + symbol + R"(","latestTrade":{"t":")" + F::NewYorkTime(today, 9, 40) +
                    R"(","x":"V","p":105.5,"s":100,"c":["@"],"i":1,"z":"C"},)" + R"("latestQuote":{"t":")" +
                    F::NewYorkTime(today, 9, 40, 1) + R"(","ax":"V","ap":105.6,"as":5,"bx":"V","bp":105.4,"bs":3,)" +
                    R"("c":["R"],"z":"C"},"minuteBar":)" +
                    F::Bar(F::NewYorkTime(today, 9, 39), 105.5, 105.8, 105.2, 105.6) + R"(,"dailyBar":)" +
                    F::Bar(day(0), 104, 107, 99, 105.5, 123456) + R"(,"prevDailyBar":)" +
                    F::Bar(day(-1), 120, 130, 110, 125) + "}";
    return data;
}

}  // namespace vantora::test
