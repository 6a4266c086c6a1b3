// The IBKR worker's hot path for 30 symbols: tick frames cut from the byte stream, decoded, applied by
// the client and published as a snapshot, next to the same frames only parsed by the generated
// protobuf code (the floor); and the loopback latency from the fake gateway writing a tick frame to
// TryGetSnapshot seeing it, through the real client, transport and socket.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BidSizeLatencyProbe.h"
#include "broker/ibkr/IbkrMarketDataClient.h"
#include "broker/ibkr/tws/TwsFraming.h"
#include "broker/ibkr/tws/TwsMessageDecoder.h"
#include "broker/ibkr/tws/TwsSignal.h"
#include "broker/ibkr/tws/proto/tws.pb.h"
#include "platform/linux/transport/LinuxIbkrMarketDataTransport.h"
#include "support/FakeIbGateway.h"
#include "support/FakeIbGatewayMarket.h"
#include "support/IbkrGatewayFixture.h"

namespace {

using namespace vantora::broker;
using Clock = std::chrono::steady_clock;

// Order matters here: RequestContractDetails derives each conId from a symbol's position in this
// table, and TickBatches emits ticks in this order.
constexpr const char* Symbols[30] = {"AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META", "TSLA", "INTC", "AVGO", "JPM",
                                     "LLY",  "V",    "UNH",  "XOM",  "MA",    "JNJ",  "PG",   "HD",   "COST", "MRK",
                                     "ABBV", "CRM",  "AMD",  "PEP",  "KO",    "NFLX", "WMT",  "BAC",  "ADBE", "SPY"};

std::vector<std::string> SymbolList() {
    return std::vector<std::string>(std::begin(Symbols), std::end(Symbols));
}

// A transport whose gateway lives in the process: the session's answers are queued at once, and tick
// bytes handed to Feed are framed and decoded in ProcessMessages on the client's worker, as the socket
// transport does with what its thread read.
class InProcessTransport final : public IbkrMarketDataTransport {
public:
    // sink_ is the client's sink. Every queued answer and decoded frame reaches it on the worker
    // thread, inside ProcessMessages.
    explicit InProcessTransport(IbkrMarketDataTransportSink& sink) : sink_(sink) {}

    bool Connect(const IbkrConnectionSettings&) override {
        connected_ = true;
        // The ack is queued, not delivered. The sink only sees it on the worker's next
        // ProcessMessages, which Answer's signal wakes.
        Answer([](IbkrMarketDataTransportSink& sink) { sink.OnConnectAck(TwsMaxServerVersion); });
        return true;
    }
    void Disconnect() override { connected_ = false; }
    bool IsConnected() override { return connected_; }
    void IssueSignal() override { signal_.Issue(); }
    void WaitForSignal() override { signal_.Wait(); }
    // Runs on the client's worker once WaitForSignal returns.
    void ProcessMessages() override {
        std::deque<std::function<void(IbkrMarketDataTransportSink&)>> answers;
        {
            std::lock_guard lock(mutex_);
            // Swapping under the lock leaves the shared answer queue and byte buffer empty (taken_
            // was cleared on the previous pass), and both sides keep their capacity. The answers
            // then run outside the lock, so nothing the sink does while handling them waits on a
            // mutex_ this thread holds.
            answers.swap(answers_);
            taken_.swap(bytes_);
        }
        for (auto& answer : answers) {
            answer(sink_);
        }
        if (taken_.empty()) {
            return;
        }
        // Bytes that end mid-frame stay in frames_ until the next Append. The batches here hold
        // whole frames only, so each pass drains them.
        frames_.Append(taken_);
        taken_.clear();
        std::string_view body;
        std::size_t count = 0;
        while (frames_.Next(body) == TwsFrameReader::Result::Frame) {
            decoder_.Dispatch(body, sink_);
            ++count;
        }
        {
            std::lock_guard lock(mutex_);
            // The count is raised under the same lock FeedAndWait waits with, then notified, so
            // the feeder's predicate sees the new count.
            processed_ += count;
        }
        changed_.notify_all();
    }
    void StartApi() override {
        Answer([](IbkrMarketDataTransportSink& sink) { sink.OnNextValidId(1); });
    }
    void RequestContractDetails(std::int32_t id, const IbkrContract& contract) override {
        // A symbol's conId is 1000 plus its position in Symbols, e.g. MSFT gets 1001.
        const auto index = std::find(std::begin(Symbols), std::end(Symbols), contract.symbol) - std::begin(Symbols);
        IbkrContract found{static_cast<std::int32_t>(1000 + index), contract.symbol, "STK", "NASDAQ", "USD"};
        Answer([id, found](IbkrMarketDataTransportSink& sink) {
            sink.OnContractDetails(id, found);
            sink.OnContractDetailsEnd(id);
        });
    }
    void CancelContractDetails(std::int32_t) override {}
    void RequestMarketDataType(std::int32_t) override {}
    void RequestMarketData(std::int32_t id, const IbkrContract& contract) override {
        {
            std::lock_guard lock(mutex_);
            // Remembered so TickBatches can address each tick to the request id the client chose
            // for that symbol.
            marketDataIds_[contract.symbol] = id;
        }
        Answer([id](IbkrMarketDataTransportSink& sink) { sink.OnMarketDataType(id, 1); });
    }
    void CancelMarketData(std::int32_t) override {}
    void RequestHistoricalData(std::int32_t id, const IbkrContract& contract,
                               const IbkrHistoryRequest& request) override {
        const auto data = vantora::test::StandardSymbol(contract.symbol, contract.conId);
        // A bar size of "1 min" selects the minute bars and anything else the daily bars. The
        // chosen vector is captured by value in the answer.
        Answer([id, bars = request.barSizeSetting == "1 min" ? data.minuteBars
                                                             : data.dailyBars](IbkrMarketDataTransportSink& sink) {
            for (const auto& bar : bars) {
                sink.OnHistoricalData(id, bar);
            }
            sink.OnHistoricalDataEnd(id);
        });
    }
    void CancelHistoricalData(std::int32_t) override {}

    // Returns a copy taken under the lock, because the worker writes the map from
    // RequestMarketData.
    std::map<std::string, std::int32_t> MarketDataIds() {
        std::lock_guard lock(mutex_);
        return marketDataIds_;
    }
    // Hands the bytes of `frames` frames to the worker and waits until it has applied them all.
    void FeedAndWait(const std::string& bytes, std::size_t frames) {
        std::unique_lock lock(mutex_);
        bytes_.append(bytes);
        // The target is fixed under the lock before the signal, so frames the worker finishes
        // before this thread starts waiting still count toward it. For example, 600 already
        // processed plus 300 new frames gives a target of 900.
        const std::size_t target = processed_ + frames;
        signal_.Issue();
        changed_.wait(lock, [&] { return processed_ >= target; });
    }

private:
    void Answer(std::function<void(IbkrMarketDataTransportSink&)> answer) {
        {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
        }
        signal_.Issue();
    }

    IbkrMarketDataTransportSink& sink_;
    bool connected_ = false;  // the worker's
    TwsSignal signal_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void(IbkrMarketDataTransportSink&)>> answers_;
    std::map<std::string, std::int32_t> marketDataIds_;
    std::string bytes_;
    std::size_t processed_ = 0;
    // The worker's own.
    std::string taken_;
    TwsFrameReader frames_;
    TwsMessageDecoder decoder_;
};

// Batches of tick frames for every symbol: bid and ask with their sizes, last, and volume, each
// moving the price so that every tick changes the quote.
std::vector<std::string> TickBatches(const std::map<std::string, std::int32_t>& ids, std::size_t batches,
                                     std::size_t ticksPerSymbol, std::size_t& framesPerBatch) {
    std::vector<std::string> out;
    // The two messages are reused for every frame; each branch sets every field it uses before the
    // frame is appended.
    vantora::tws::TickPrice price;
    vantora::tws::TickSize size;
    // The sequence runs across all batches, so every size frame carries a different size and the
    // prices keep cycling.
    std::uint64_t sequence = 0;
    // An out value: ticksPerSymbol × 30 frames, e.g. 300 for Arg 10, the same for every batch.
    framesPerBatch = 0;
    for (std::size_t b = 0; b < batches; ++b) {
        std::string bytes;
        std::size_t frames = 0;
        for (std::size_t t = 0; t < ticksPerSymbol; ++t) {
            for (const auto* symbol : Symbols) {
                // at() throws std::out_of_range for a symbol the map lacks.
                const std::int32_t id = ids.at(symbol);
                ++sequence;
                const double move = static_cast<double>(sequence % 400) / 100;
                // The value of sequence % 4 picks the frame. Sequence 1 gives kind 1: a price
                // frame with tick type 2 at 100 + 0.01 + 0.02 = 100.03. Sequence 3 gives a size
                // frame with size 100003. Sequence 4 gives kind 0: tick type 1 at 100.04.
                const std::int32_t kind = static_cast<std::int32_t>(sequence % 4);
                if (kind == 3) {
                    size.set_reqid(id);
                    size.set_ticktype(8);
                    size.set_size(std::to_string(100000 + sequence));
                    AppendTwsFrame(TwsInTickSize, size, bytes);
                } else {
                    price.set_reqid(id);
                    price.set_ticktype(kind == 0 ? 1 : kind == 1 ? 2 : 4);
                    price.set_price(100 + move + (kind == 1 ? 0.02 : 0));
                    price.set_size(std::to_string(sequence % 900 + 100));
                    AppendTwsFrame(TwsInTickPrice, price, bytes);
                }
                ++frames;
            }
        }
        framesPerBatch = frames;
        out.push_back(std::move(bytes));
    }
    return out;
}

MarketDataSnapshot WaitForLive(MarketDataClient& client) {
    MarketDataSnapshot snapshot;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Sleeps only when no new snapshot came back, so a run of updates is read back to back.
    while (snapshot.state != ConnectionStateLive && Clock::now() < deadline) {
        if (!client.TryGetSnapshot(snapshot.version, snapshot)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return snapshot;
}

// Ticks per second through framing, decode, apply and publish; then, in the same run, the same frames
// only framed and parsed by the generated code.
void BM_TickPipeline(benchmark::State& state) {
    const auto ticksPerSymbol = static_cast<std::size_t>(state.range(0));
    InProcessTransport* transport = nullptr;
    IbkrMarketDataClientDependencies dependencies;
    // The factory runs inside the client, which keeps the unique_ptr. The raw pointer left here is
    // what the timed loop feeds and what supplies the market-data ids.
    dependencies.transportFactory = [&transport](IbkrMarketDataTransportSink& sink) {
        auto made = std::make_unique<InProcessTransport>(sink);
        transport = made.get();
        return made;
    };
    dependencies.clock = std::make_shared<vantora::test::SettableIbkrClock>();
    // The in-process Connect ignores these settings.
    IbkrMarketDataClient client({"127.0.0.1", 4002, 1}, nullptr, dependencies);
    client.SetSymbols(SymbolList());
    if (WaitForLive(client).state != ConnectionStateLive) {
        state.SkipWithError("the client did not go live");
        return;
    }
    constexpr std::size_t BatchCount = 64;
    std::size_t framesPerBatch = 0;
    // Built once the client is live, from the ids its requests recorded. The 64 batches are
    // cycled, so the timed loop builds no frames.
    const auto batches = TickBatches(transport->MarketDataIds(), BatchCount, ticksPerSymbol, framesPerBatch);

    std::size_t next = 0;
    std::int64_t ticks = 0;
    // Both rates are taken from wall time around a whole loop rather than from the framework's
    // iteration time, so the pipeline and the floor are measured the same way.
    const auto started = Clock::now();
    for (auto _ : state) {
        // Hands one batch over and blocks until the worker has dispatched every frame in it.
        transport->FeedAndWait(batches[next], framesPerBatch);
        next = (next + 1) % BatchCount;
        ticks += static_cast<std::int64_t>(framesPerBatch);
    }
    const double pipelineSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    client.Stop();

    // The floor: the same bytes, framed and parsed into reused messages, nothing else.
    vantora::tws::TickPrice price;
    vantora::tws::TickSize size;
    TwsFrameReader frames;
    std::int64_t parsed = 0;
    const auto floorStarted = Clock::now();
    // Laps over the same batches until at least as many frames as the pipeline handled have been
    // parsed. Parsed can overshoot by less than one batch; dividing by the elapsed time absorbs
    // this.
    for (std::int64_t lap = 0; parsed < ticks; ++lap) {
        frames.Append(batches[static_cast<std::size_t>(lap) % BatchCount]);
        std::string_view body;
        while (frames.Next(body) == TwsFrameReader::Result::Frame) {
            // Each body starts with a four-byte big-endian message id, and the protobuf payload
            // follows. Any frame that is not a tick price is parsed as a tick size.
            const auto id = static_cast<std::int32_t>(ReadBigEndian32(body.data()));
            auto& message = id == TwsInTickPrice ? static_cast<google::protobuf::MessageLite&>(price)
                                                 : static_cast<google::protobuf::MessageLite&>(size);
            benchmark::DoNotOptimize(message.ParseFromArray(body.data() + 4, static_cast<int>(body.size() - 4)));
            ++parsed;
        }
    }
    const double floorSeconds = std::chrono::duration<double>(Clock::now() - floorStarted).count();
    const double pipelineRate = static_cast<double>(ticks) / pipelineSeconds;
    const double floorRate = static_cast<double>(parsed) / floorSeconds;
    state.counters["ticks/s"] = pipelineRate;
    state.counters["parse_only_ticks/s"] = floorRate;
    // A value below 1 means the pipeline is slower than bare parsing, e.g. 2 million against 8
    // million ticks/s gives 0.25.
    state.counters["pipeline/floor"] = pipelineRate / floorRate;
}
BENCHMARK(BM_TickPipeline)->Arg(1)->Arg(10)->UseRealTime();

// Median and 99th percentile from the fake gateway writing a bid-size frame to the poller seeing it.
void BM_LoopbackLatency(benchmark::State& state) {
    const auto rate = static_cast<std::int64_t>(state.range(0));
    vantora::test::FakeIbGateway gateway;
    vantora::test::FakeIbGatewayMarket market(gateway);
    std::int32_t conId = 1000;
    for (const auto* symbol : Symbols) {
        auto data = vantora::test::StandardSymbol(symbol, conId++);
        // Cleared so the standard data adds no sizes of its own beside the sizes sent below, which
        // the probe reads as sequence numbers.
        data.sizes.clear();
        market.SetSymbol(symbol, data);
    }
    IbkrMarketDataClientDependencies dependencies;
    dependencies.transportFactory = [](IbkrMarketDataTransportSink& sink) {
        return vantora::platform::linux::CreateLinuxIbkrMarketDataTransport(sink);
    };
    dependencies.clock = std::make_shared<vantora::test::SettableIbkrClock>();
    IbkrMarketDataClient client(gateway.Settings(), nullptr, dependencies);
    client.SetSymbols(SymbolList());
    if (WaitForLive(client).state != ConnectionStateLive) {
        state.SkipWithError("the client did not go live");
        return;
    }
    std::vector<std::int32_t> ids;
    for (const auto* symbol : Symbols) {
        // A symbol whose market-data request never arrives gets -1.
        ids.push_back(market.WaitForMarketData(symbol).value_or(-1));
    }
    const std::size_t count = static_cast<std::size_t>(rate) * 2;  // two seconds of ticks
    vantora::bench::BidSizeLatencyProbe probe(client, count, 30);
    for (auto _ : state) {
        probe.Start();
        // At 1000 ticks per second, sends are due 1 ms apart; due advances from its own value, so
        // late wakes catch up.
        const auto interval = std::chrono::nanoseconds(1000000000 / rate);
        auto due = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            std::this_thread::sleep_until(due);
            due += interval;
            probe.Sent(i);
            // The size text is i + 1, the sequence number the probe maps back to its send time. i
            // % 30 spreads the ticks over the symbols in table order.
            gateway.SendTickSize(ids[i % 30], 0, std::to_string(i + 1));
        }
        probe.Finish();
    }
    client.Stop();
    if (!probe.Report(state)) {
        state.SkipWithError("no change was seen");
    }
}
BENCHMARK(BM_LoopbackLatency)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
