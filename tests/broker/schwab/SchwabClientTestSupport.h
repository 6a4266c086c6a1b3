/*
 * Shared helpers that run a real SchwabMarketDataClient against FakeSchwabService over the Linux
 * transport. They supply fixed credentials, a persistence that records saved refresh tokens and
 * can hold saves back, a clock the test can move forward, and a standard fake symbol.
 * SchwabClientHarness fills in the client's dependencies in its constructor, and tests may change
 * them before Start, which hands them to a new client. WaitFor then polls the client's snapshots
 * and keeps the latest one in `last` for later assertions.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker/alpaca/AlpacaClientTestSupport.h"
#include "broker/schwab/SchwabMarketDataClient.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "support/FakeSchwabService.h"

namespace vantora::test {

// The tests build FakeSchwabService with this same key and secret and seed it with this refresh
// token, so the client's first refresh matches.
inline constexpr const char* SchwabAppKey = "fake-app-key";
inline constexpr const char* SchwabAppSecret = "fake-app-secret";
inline constexpr const char* SchwabFirstRefresh = "refresh-token-0001";

// Whole seconds since the Unix epoch on the system clock; token expiries and candle times are
// derived from it.
inline std::int64_t UnixSecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Saves into memory; a test can hold a save back, as a slow keyring does, to show what waits for it.
class RecordingPersistence final : public broker::SchwabCredentialPersistence {
public:
    // Records every call, failed ones included, so Saved() counts attempts and not only successful
    // saves.
    bool Save(const broker::SchwabCredentials& credentials) override {
        std::unique_lock lock(mutex_);
        // The entry is counted and announced before any wait, so WaitForEntered can see a save
        // that is still held.
        ++entered_;
        changed_.notify_all();
        // The wait releases the lock, so Release and the WaitFor methods can run. When not
        // holding, the predicate is already true and Save goes on at once. When holding, Save
        // waits until Release or heldUntil_, whichever comes first.
        changed_.wait_until(lock, heldUntil_, [this] { return !holding_; });
        saved_.emplace_back(credentials.refreshToken.view());
        changed_.notify_all();
        return succeed_;
    }
    // Saves wait until Release, but never longer than the limit, like a keyring call's time-out.
    void Hold(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::lock_guard lock(mutex_);
        holding_ = true;
        heldUntil_ = std::chrono::steady_clock::now() + limit;
    }
    void Release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Counts saves that have begun, including any still held, unlike WaitForSaved, which counts
    // finished ones.
    bool WaitForEntered(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return entered_ >= count; });
    }
    // Waits until this many saves have finished.
    bool WaitForSaved(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return saved_.size() >= count; });
    }
    void FailSaves(bool fail = true) {
        std::lock_guard lock(mutex_);
        succeed_ = !fail;
    }
    // Returns a copy taken under the lock, so the caller can read it while saves continue on other
    // threads.
    std::vector<std::string> Saved() const {
        std::lock_guard lock(mutex_);
        return saved_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> saved_;
    std::size_t entered_ = 0;
    bool holding_ = false;
    std::chrono::steady_clock::time_point heldUntil_{};
    bool succeed_ = true;
};

// The system clock moved on by whatever a test adds, so hours of token refreshes pass in seconds.
class SteppedSchwabClock final : public broker::SchwabMarketDataClock {
public:
    // Real time plus the added offset; the result is never empty, so callers may dereference it.
    std::optional<std::int64_t> Now() override { return UnixSecondsNow() + offset_.load(); }
    // The offset is atomic because the test thread advances it while the client's threads read
    // Now.
    void Advance(std::chrono::seconds step) { offset_ += step.count(); }

private:
    std::atomic<std::int64_t> offset_{0};
};

// One client against the fake service, with short back-off waits and the given transport time limits.
class SchwabClientHarness {
public:
    // The fake's certificate authority is trusted, and one transport factory serves both as the
    // HTTP transport and as the socket source. The back-off starts at 200 ms and never exceeds
    // 1600 ms.
    explicit SchwabClientHarness(FakeSchwabService& service, platform::linux::LinuxTransportDependencies transport =
                                                                 platform::linux::DefaultTransportDependencies()) {
        transport.additionalCertificateAuthorities = service.CertificateAuthority();
        factory_ = platform::linux::CreateLinuxTransportFactory(transport);
        dependencies.transport = broker::MakeOfficialSchwabHttpTransport(factory_);
        dependencies.clock = broker::MakeSystemSchwabMarketDataClock();
        dependencies.sockets = factory_;
        dependencies.apiOrigin = service.ApiOrigin();
        dependencies.backoff.firstDelay = std::chrono::milliseconds(200);
        dependencies.backoff.largestDelay = std::chrono::milliseconds(1600);
        // Owned here as the shell's door owns it: a client may go while its save still runs.
        dependencies.credentialSaver = std::make_shared<broker::SchwabCredentialSaver>();
    }

    // Credentials holding refreshToken; an access token, when given, is used until it is due.
    std::unique_ptr<broker::SchwabClientSession> Session(const std::string& refreshToken,
                                                         const std::string& accessToken = {},
                                                         std::int64_t accessExpiry = 0) const {
        // The refresh token is valid for a week from now. The defaults, an empty access token with
        // expiry 0, leave the client to refresh before its first request.
        auto session = std::make_unique<broker::SchwabClientSession>();
        session->credentials.appKey.assign(SchwabAppKey);
        session->credentials.appSecret.assign(SchwabAppSecret);
        session->credentials.callbackUrl.assign("https://127.0.0.1/oauth/schwab/callback");
        session->credentials.refreshToken.assign(refreshToken);
        session->credentials.refreshExpiry = UnixSecondsNow() + 7 * 86400;
        session->tokens.accessToken.assign(accessToken);
        session->tokens.accessExpiry = accessExpiry;
        return session;
    }

    void Start(std::unique_ptr<broker::SchwabClientSession> session) {
        // Builds the client from the dependencies as they stand now. Calling Start again replaces,
        // and so destroys, the earlier client.
        client = std::make_unique<broker::SchwabMarketDataClient>(std::move(session), persistence, sink, dependencies);
    }
    void Start() { Start(Session(SchwabFirstRefresh)); }

    // Polls snapshots until one satisfies the condition, starting with the last one seen, which stays
    // in `last`.
    bool WaitFor(const std::function<bool(const broker::MarketDataSnapshot&)>& condition,
                 std::chrono::seconds timeout = std::chrono::seconds(20)) {
        // Version 0 means no snapshot has been seen yet. Otherwise the kept snapshot is tried
        // first, so a state that was already reached still counts.
        if (last.version != 0 && condition(last)) {
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            broker::MarketDataSnapshot next;
            // Asks for a snapshot newer than the last one seen. After taking one, the loop checks
            // again at once without sleeping, and it sleeps only when nothing newer has arrived.
            if (client->TryGetSnapshot(last.version, next)) {
                last = std::move(next);
                if (condition(last)) {
                    return true;
                }
                continue;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            // Polls every 2 ms until the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool WaitForState(broker::ConnectionState state, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        return WaitFor([state](const auto& snapshot) { return snapshot.state == state; }, timeout);
    }

    broker::SchwabMarketDataClientDependencies dependencies;
    std::shared_ptr<RecordingPersistence> persistence = std::make_shared<RecordingPersistence>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<broker::SchwabMarketDataClient> client;
    broker::MarketDataSnapshot last;

private:
    std::shared_ptr<broker::transport::TransportFactory> factory_;
};

// A symbol with a quote, a year's daily candle, today's minute candle and level-one data.
inline FakeSchwabSymbol StandardSchwabSymbol(double last) {
    // Candle times count back from now: the daily candle is five days old and the minute candle
    // one minute old.
    const auto nowMs = static_cast<std::uint64_t>(UnixSecondsNow()) * 1000;
    const std::string price = std::to_string(last);
    FakeSchwabSymbol symbol;
    // A JSON fragment without braces. With last 190.5 it gives bid 190.4, ask 190.6, previous
    // close 189.5, 52-week range 140.5 to 240.5, high 192.5 and low 187.5, which are the values
    // the client tests assert.
    symbol.quote = R"("lastPrice":)" + price + R"(,"bidPrice":)" + std::to_string(last - 0.1) + R"(,"askPrice":)" +
                   std::to_string(last + 0.1) + R"(,"bidSize":3,"askSize":5,"closePrice":)" + std::to_string(last - 1) +
                   R"(,"52WeekHigh":)" + std::to_string(last + 50) + R"(,"52WeekLow":)" + std::to_string(last - 50) +
                   R"(,"highPrice":)" + std::to_string(last + 2) + R"(,"lowPrice":)" + std::to_string(last - 3) +
                   R"(,"totalVolume":123456)";
    symbol.dailyCandles = {FakeSchwabService::Candle(nowMs - 5 * 86400000ull, last - 5, last - 2, last - 8, last - 3)};
    symbol.minuteCandles = {FakeSchwabService::Candle(nowMs - 60000, last, last + 0.5, last - 0.5, last)};
    // With last 190.5, field "1" is 190.45 and field "4" is 7. The client tests expect these to
    // arrive as the streamed bid and a bid size of 700.
    symbol.levelOne = R"("1":)" + std::to_string(last - 0.05) + R"(,"4":7)";
    return symbol;
}

}  // namespace vantora::test
