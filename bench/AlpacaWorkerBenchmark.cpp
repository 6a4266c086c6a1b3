// The Alpaca worker's hot path for 30 symbols: messages through the socket inbox, the JSON walk, event
// application and the publish of a snapshot; and the loopback latency from the fake service's send to
// TryGetSnapshot seeing the change, through the real client, transport and TLS.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchmarkSymbols.h"
#include "BidSizeLatencyProbe.h"
#include "broker/JsonReader.h"
#include "broker/SocketInbox.h"
#include "broker/alpaca/AlpacaMarketDataClient.h"
#include "broker/alpaca/AlpacaStreamEvents.h"
#include "broker/alpaca/AlpacaStreamMessages.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "support/FakeAlpacaService.h"

namespace {

using namespace vantora::broker;
using vantora::test::FakeAlpacaService;
using Clock = std::chrono::steady_clock;

// Alias to the shared 30-entry table; the loops below index it with sequence % 30 or i % 30, which
// keeps every index inside it.
constexpr const auto& Symbols = BenchmarkSymbols;

// Builds one quote event as stream JSON text. The bid size is sequence % 97 + 1, so it runs from 1
// to 97, and the ask sits 0.02 above the bid. For example, sequence 5 at bid 100.05 gives bs 6 and
// ap 100.07.
std::string QuoteEvent(const char* symbol, const std::string& time, double bid, std::uint64_t sequence) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        R"({"T":"q","S":"%s","bx":"V","bp":%.2f,"bs":%llu,"ax":"V","ap":%.2f,"as":3,"c":["R"],"z":"C","t":"%s"})",
        symbol, bid, static_cast<unsigned long long>(sequence % 97 + 1), bid + 0.02, time.c_str());
    return text;
}

// Builds the trade counterpart. The id, size, tape and conditions are fixed; only the symbol,
// price and time vary.
std::string TradeEvent(const char* symbol, const std::string& time, double price) {
    char text[256];
    std::snprintf(text, sizeof text,
                  R"({"T":"t","S":"%s","i":52983525,"x":"V","p":%.2f,"s":100,"c":["@"],"z":"C","t":"%s"})", symbol,
                  price, time.c_str());
    return text;
}

// Events per second through the whole per-message path of a live session.
void BM_StreamEventPipeline(benchmark::State& state) {
    // Events per stream message, 1 or 10 from the registrations below; each timed iteration
    // handles exactly one message.
    const auto eventsPerMessage = static_cast<std::size_t>(state.range(0));
    const auto today = FakeAlpacaService::NewYorkToday();
    EasternTimeZone zone;
    std::vector<std::string> symbols(std::begin(Symbols), std::end(Symbols));
    // One state per symbol, in table order, so the index FindSymbolIndex returns from `symbols`
    // also selects the matching state. Each state is stamped with today's session date.
    std::vector<SymbolMarketState> states;
    for (const auto* symbol : Symbols) {
        states.emplace_back(symbol);
        states.back().sessionRecord.sessionDate = today;
    }
    // Distinct messages with rising times, so every event is applied rather than skipped as old.
    constexpr std::size_t MessageCount = 4096;
    std::vector<std::string> messages;
    std::uint64_t sequence = 0;
    for (std::size_t m = 0; m < MessageCount; ++m) {
        std::string message = "[";
        for (std::size_t e = 0; e < eventsPerMessage; ++e, ++sequence) {
            const char* symbol = Symbols[sequence % 30];
            // The first 19 characters are the date and the time to the second; the nine-digit
            // fraction rises by one per event. For example, sequence 0 is AAPL at .100000000Z and
            // sequence 1 is MSFT at .100000001Z.
            const std::string time = FakeAlpacaService::NewYorkTime(today, 10, 0, 0).substr(0, 19) + "." +
                                     std::to_string(100000000 + sequence) + "Z";
            message += e > 0 ? "," : "";
            // Every third event is a trade and the rest are quotes. Trade prices cycle over 100.00
            // to 104.99 and quote bids over 100.00 to 102.99.
            message += sequence % 3 == 0
                           ? TradeEvent(symbol, time, 100.0 + static_cast<double>(sequence % 500) / 100)
                           : QuoteEvent(symbol, time, 100.0 + static_cast<double>(sequence % 300) / 100, sequence);
        }
        messages.push_back(message + "]");
    }
    transport::SocketInbox inbox("The Alpaca", 262144, 1048576, 4096);
    std::mutex snapshotMutex;
    std::vector<Quote> published;
    std::uint64_t version = 0;
    std::optional<NewYorkDate> rollover;
    std::string error;
    std::size_t next = 0;
    std::int64_t events = 0;
    // Each iteration runs one message through the inbox, the walk, the apply step and, if anything
    // changed, the publish.
    for (auto _ : state) {
        // Times restart each lap; clearing the ordering times keeps the events applicable.
        if (next == 0) {
            for (auto& s : states) {
                s.times = {};
            }
        }
        // The message is pushed and taken back on this thread, so the timing covers the inbox's
        // queue handoff without waiting on a second thread.
        inbox.PushMessage(messages[next]);
        const transport::SocketInboxEvent event = inbox.WaitNext();
        next = (next + 1) % MessageCount;
        JsonCursor cursor = JsonBeginArray(event.text);
        bool changed = false;
        // The walk yields each array element's raw text. Elements whose symbol is not in the list
        // are skipped and not counted as events.
        while (const auto element = JsonNextElement(cursor)) {
            const auto index = FindSymbolIndex(*element, symbols);
            if (!index) {
                continue;
            }
            SymbolMarketState& target = states[*index];
            // The call sits left of ||, so it runs for every event even once changed is true. A
            // result of 1 marks the snapshot as needing a publish.
            changed = ApplyStreamEvent(*element, target.quote.symbol, target, zone, rollover, error) == 1 || changed;
            ++events;
        }
        if (changed) {
            // The quotes are built before the lock is taken, so the lock covers only the move and
            // the version bump.
            std::vector<Quote> quotes = MakeQuotes(states);
            std::lock_guard lock(snapshotMutex);
            published = std::move(quotes);
            ++version;
        }
        benchmark::DoNotOptimize(version);
    }
    // kIsRate divides the total by the elapsed real time, giving events per second; with Arg 10,
    // each iteration adds up to 10 events.
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamEventPipeline)->Arg(1)->Arg(10)->UseRealTime();

// Median and 99th percentile from the fake service's send to the poller seeing the new bid.
void BM_LoopbackLatency(benchmark::State& state) {
    // Messages per second the fake service sends. For example, 1000 means 1 ms between sends and
    // 2000 sends in total.
    const auto rate = static_cast<std::int64_t>(state.range(0));
    const auto today = FakeAlpacaService::NewYorkToday();
    FakeAlpacaService service("AKBENCH", "bench-secret");
    std::vector<std::string> symbols;
    for (const auto* symbol : Symbols) {
        vantora::test::FakeAlpacaSymbol data;
        // Each symbol gets only a minimal snapshot naming it.
        data.snapshot = std::string(R"({"symbol":")") + symbol + R"("})";
        service.SetSymbol(symbol, data);
        symbols.emplace_back(symbol);
    }
    auto transportDependencies = vantora::platform::linux::DefaultTransportDependencies();
    transportDependencies.additionalCertificateAuthorities = service.CertificateAuthority();
    AlpacaClientDependencies dependencies;
    dependencies.transport = vantora::platform::linux::CreateLinuxTransportFactory(transportDependencies);
    dependencies.restOrigin = service.RestOrigin();
    dependencies.streamOrigin = service.StreamOrigin();
    AlpacaMarketDataClient client(std::make_shared<const AlpacaCredentials>("AKBENCH", "bench-secret", 0), nullptr,
                                  dependencies);
    client.SetSymbols(symbols);
    auto peer = service.WaitForStream();
    MarketDataSnapshot snapshot;
    // Polls for up to 20 s, passing the version last seen, until the client reports live.
    const auto liveDeadline = Clock::now() + std::chrono::seconds(20);
    while (snapshot.state != ConnectionStateLive && Clock::now() < liveDeadline) {
        client.TryGetSnapshot(snapshot.version, snapshot);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!peer || snapshot.state != ConnectionStateLive) {
        state.SkipWithError("the client did not go live");
        return;
    }
    const std::size_t count = static_cast<std::size_t>(rate) * 2;  // two seconds of events
    vantora::bench::BidSizeLatencyProbe probe(client, count, 30);
    const auto base = FakeAlpacaService::NewYorkTime(today, 10, 0, 0).substr(0, 19);
    for (auto _ : state) {
        probe.Start();
        // 1e9 / rate nanoseconds, e.g. 50000 ns at 20000 messages per second.
        const auto interval = std::chrono::nanoseconds(1000000000 / rate);
        auto due = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            std::this_thread::sleep_until(due);
            // Due advances from its previous value rather than from now, so the schedule stays
            // fixed. A late wake makes the next sleep_until return at once, catching up instead of
            // drifting.
            due += interval;
            char text[320];
            // The bid size is i + 1, so the probe can map a seen size back to sentAt_[i]. Because
            // i % 30 picks the symbol, each symbol's sizes rise by 30 per round (AAPL gets 1, 31,
            // 61, and so on). The time's fraction, also i + 1, keeps every event newer than the
            // one before.
            std::snprintf(
                text, sizeof text,
                R"([{"T":"q","S":"%s","bx":"V","bp":%.2f,"bs":%zu,"ax":"V","ap":%.2f,"as":1,"c":["R"],"z":"C","t":"%s.%09zuZ"}])",
                Symbols[i % 30], 100.0 + static_cast<double>(i % 200) / 100, i + 1,
                100.5 + static_cast<double>(i % 200) / 100, base.c_str(), i + 1);
            // The send time is stamped before Send, so the measured latency includes the service's
            // write.
            probe.Sent(i);
            peer->Send(text);
        }
        probe.Finish();
    }
    client.Stop();
    if (!probe.Report(state)) {
        state.SkipWithError("no change was seen");
    }
}
BENCHMARK(BM_LoopbackLatency)->Arg(1000)->Arg(20000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
