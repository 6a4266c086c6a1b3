/*
 * Builds shell providers for tests: an Alpaca door whose client serves generated quotes rather
 * than broker data, an IBKR door that yields no client, and the caller's Schwab door.
 * FixtureClient keeps one snapshot under a mutex. SetSymbols replaces its quotes with values fixed
 * by position and marks it live, and TryGetSnapshot copies the snapshot out only when its version
 * differs from the reader's. An optional worker thread rewrites one quote per tick. Every change
 * bumps the version and then calls the stream's published callback with the lock released, and the
 * destructor calls Stop, which joins the worker.
 */
#include "FixtureProviders.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ui/CommandBarWatchlist.h"

using vantora::broker::MarketDataSnapshot;
using vantora::broker::Quote;
using vantora::broker::QuoteField;

namespace {

// Values depend on the symbol's position, not its name, so the same list always draws the same
// grid: index 2 gives base 175, bid 174.98, ask 175.03 and previous close 173.75.
Quote FixtureQuote(const std::string& symbol, std::size_t index) {
    Quote quote(symbol);
    quote.status = vantora::broker::TradingStatusTrading;
    const double base = 100.0 + 37.5 * static_cast<double>(index);
    // Every other symbol is down on the day, so both net-change colours show.
    const double previousClose = index % 2 == 0 ? base - 1.25 : base + 2.5;
    quote[QuoteField::Last].SetDouble(base);
    quote[QuoteField::Bid].SetDouble(base - 0.02);
    quote[QuoteField::Ask].SetDouble(base + 0.03);
    quote[QuoteField::BidSize].SetInteger(200 + index);
    quote[QuoteField::AskSize].SetInteger(300 + index);
    quote[QuoteField::Volume].SetInteger(1234567 * (index + 1));
    quote[QuoteField::High].SetDouble(base + 3.1);
    quote[QuoteField::Low].SetDouble(base - 2.7);
    quote[QuoteField::PreviousClose].SetDouble(previousClose);
    quote[QuoteField::PremarketHigh].SetDouble(base + 1.4);
    quote[QuoteField::PremarketLow].SetDouble(base - 1.9);
    quote[QuoteField::OpeningRangeHigh].SetDouble(base + 0.8);
    quote[QuoteField::OpeningRangeLow].SetDouble(base - 0.6);
    quote[QuoteField::FiftyTwoWeekHigh].SetDouble(base * 1.4);
    quote[QuoteField::FiftyTwoWeekLow].SetDouble(base * 0.7);
    quote[QuoteField::DailyOpen].SetDouble(base - 0.5);
    return quote;
}

// The fixture's moving value: a few cents around the base, so every change shows as a highlight.
double StreamOffset(std::uint64_t tick) {
    // tick % 7 yields 0.00 to 0.06, so a quote cycles through seven prices and never drifts away
    // from its base.
    return 0.01 * static_cast<double>(tick % 7);
}

class FixtureClient final : public vantora::broker::MarketDataClient {
public:
    explicit FixtureClient(FixtureStream stream) : stream_(std::move(stream)) {
        // Bumping the version lets a reader holding the initial version see a change at once,
        // still disconnected and with no quotes, before SetSymbols runs.
        if (stream_.publishWhenBuilt) {
            ++snapshot_.version;
            Announce();
        }
        // A negative rate starts no thread, so quotes stay fixed; zero starts a worker that only
        // waits for Stop.
        if (stream_.eventsPerSecond >= 0) {
            worker_ = std::thread([this] { Run(); });
        }
    }
    ~FixtureClient() override { Stop(); }
    FixtureClient(const FixtureClient&) = delete;
    FixtureClient& operator=(const FixtureClient&) = delete;

    void SetSymbols(std::vector<std::string> symbols) override {
        // Tests read the subscriptions the shell asked for.
        std::string list;
        for (const auto& symbol : symbols) {
            list += (list.empty() ? "" : ",") + symbol;
        }
        std::fprintf(stderr, "fixture subscription: %s\n", list.c_str());
        {
            std::lock_guard lock(mutex_);
            // Quotes are rebuilt from scratch, so streamed changes are discarded and positions
            // restart at 0 in the new order.
            snapshot_.quotes.clear();
            for (std::size_t i = 0; i < symbols.size(); ++i) {
                snapshot_.quotes.push_back(FixtureQuote(symbols[i], i));
            }
            snapshot_.state = vantora::broker::ConnectionStateLive;
            ++snapshot_.version;
        }
        // The callback runs after the lock is released, so it may call TryGetSnapshot; the mutex
        // is not recursive.
        Announce();
    }
    void Stop() override {
        {
            std::lock_guard lock(mutex_);
            // Setting the flag under the lock keeps the worker from checking its wait predicate
            // and then sleeping through the notify.
            stopping_ = true;
        }
        wake_.notify_all();
        // Stop runs again from the destructor; after the first join the thread is not joinable, so
        // the second call only sets the flag.
        if (worker_.joinable()) {
            worker_.join();
        }
    }
    bool TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) override {
        std::lock_guard lock(mutex_);
        // An equal version means nothing changed, and the caller's copy is left untouched.
        if (knownVersion == snapshot_.version) {
            return false;
        }
        snapshot = snapshot_;
        return true;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        if (stream_.eventsPerSecond == 0) {
            wake_.wait(lock, [this] { return stopping_; });
            return;
        }
        // Events are spaced evenly: 10 a second gives 100,000,000 ns.
        const auto interval = std::chrono::nanoseconds(1'000'000'000 / stream_.eventsPerSecond);
        // Deadlines advance by whole intervals from the start, not from each wake, so a late tick
        // does not push the later ones back.
        auto next = std::chrono::steady_clock::now() + interval;
        for (std::uint64_t tick = 1;; ++tick, next += interval) {
            // wait_until returns the predicate's value, so true means Stop was called, whether by
            // a notify or at the deadline.
            if (wake_.wait_until(lock, next, [this] { return stopping_; })) {
                return;
            }
            // With no symbols yet, the tick and the deadline still advance.
            if (snapshot_.quotes.empty()) {
                continue;
            }
            // Round-robin: with 3 quotes, ticks 1, 2, 3, 4 touch positions 1, 2, 0, 1, and tick /
            // size counts whole rounds, so tick 4 uses StreamOffset(1), a base of 137.51.
            const std::size_t index = tick % snapshot_.quotes.size();
            Quote& quote = snapshot_.quotes[index];
            const double base =
                100.0 + 37.5 * static_cast<double>(index) + StreamOffset(tick / snapshot_.quotes.size());
            quote[QuoteField::Last].SetDouble(base);
            quote[QuoteField::Bid].SetDouble(base - 0.02);
            quote[QuoteField::Ask].SetDouble(base + 0.03);
            // Adding the tick changes the volume on every update, even when the offset repeats.
            quote[QuoteField::Volume].SetInteger(1234567 * (index + 1) + tick);
            ++snapshot_.version;
            // Released for the callback as in SetSymbols, then retaken because wait_until needs
            // the lock held.
            lock.unlock();
            Announce();
            lock.lock();
        }
    }

    void Announce() const {
        if (stream_.published) {
            stream_.published();
        }
    }

    const FixtureStream stream_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    MarketDataSnapshot snapshot_{vantora::broker::ConnectionStateDisconnected, {}, {}, 1, {}};
    std::thread worker_;
};

class FixtureAlpacaDoor final : public AlpacaShellDoor {
public:
    explicit FixtureAlpacaDoor(FixtureStream stream) : stream_(std::move(stream)) {}

    AlpacaCredentialsRead LoadCredentials() override {
        AlpacaCredentialsRead read;
        // Reports status 0 with default-constructed credentials, without touching a keyring.
        read.status = 0;
        return read;
    }
    KeyringWrite SaveCredentials(const vantora::broker::AlpacaCredentials&) override { return {}; }
    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        const vantora::broker::AlpacaCredentials&) override {
        // Each call gets a new client built from a copy of the stream settings, so each client has
        // its own snapshot and worker.
        return std::make_unique<FixtureClient>(stream_);
    }
    void LogError(std::string_view, std::string_view, std::string_view) override {}

private:
    FixtureStream stream_;
};

class NoIbkrDoor final : public IbkrShellDoor {
public:
    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        const vantora::broker::IbkrConnectionSettings&) override {
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<ShellProviders> MakeFixtureProviders(FixtureStream stream, std::shared_ptr<SchwabShellDoor> schwab) {
    auto providers = std::make_unique<ShellProviders>();
    providers->alpaca = std::make_shared<FixtureAlpacaDoor>(std::move(stream));
    providers->ibkr = std::make_shared<NoIbkrDoor>();
    providers->schwab = std::move(schwab);
    return providers;
}

// Symbols go through the ticker input one at a time, so they are added in the vector's order.
void AddFixtureWatchlist(ApplicationSettings& settings, const std::vector<std::string>& symbols) {
    for (const auto& symbol : symbols) {
        SetTickerInput(settings, symbol);
        AddTicker(settings);
    }
}
