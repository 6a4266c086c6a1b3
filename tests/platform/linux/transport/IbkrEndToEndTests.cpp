// The IBKR client on our TWS socket transport against the fake IB Gateway on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "broker/ibkr/IbkrMarketDataClient.h"
#include "broker/ibkr/tws/TwsFraming.h"
#include "broker/ibkr/tws/TwsMessageDecoder.h"
#include "broker/ibkr/tws/TwsRequestEncoder.h"
#include "broker/ibkr/tws/proto/tws.pb.h"
#include "platform/linux/transport/LinuxIbkrMarketDataTransport.h"
#include "support/FakeIbGateway.h"
#include "support/FakeIbGatewayMarket.h"
#include "support/IbkrGatewayFixture.h"
#include "support/RecordingSink.h"
#include "support/ResidentMemory.h"
#include "support/SnapshotPolling.h"
#include "support/WaitFor.h"

namespace vantora::platform::linux {
namespace {

using namespace std::chrono_literals;
using broker::ConnectionStateConnecting;
using broker::ConnectionStateError;
using broker::ConnectionStateLive;
using broker::QuoteField;
using test::FakeIbGateway;
using test::FakeIbGatewayMarket;
using test::FakeIbGatewayOptions;
using test::StandardSymbol;
using Clock = std::chrono::steady_clock;

// The exact status shown while a connection that was live is being tried again; tests match it
// word for word.
constexpr const char* Reconnecting = "Reconnecting to IB Gateway after a connection interruption";
// Passed as identicalHistoryPause; the paced-history test checks that its two identical requests
// lie at least this far apart.
constexpr std::chrono::milliseconds PacedPause = 400ms;

// A client wired as the shell wires it, but on the fixture's clock and with short waits.
struct GatewayClient {
    explicit GatewayClient(FakeIbGateway& gateway, LinuxIbkrTransportTimings timings = {},
                           std::chrono::milliseconds firstReconnectDelay = 50ms) {
        broker::IbkrMarketDataClientDependencies dependencies;
        // The timings are captured by value, so the factory still has them after this constructor
        // returns.
        dependencies.transportFactory = [timings](broker::IbkrMarketDataTransportSink& sink) {
            return CreateLinuxIbkrMarketDataTransport(sink, timings);
        };
        dependencies.clock = std::make_shared<test::SettableIbkrClock>();
        dependencies.backoff.firstDelay = firstReconnectDelay;
        // The largest delay is never below the first. With the default 50 ms it is 200 ms; with
        // the 10 minutes the stop test passes it is 10 minutes, so that test's wait to reconnect
        // cannot end on its own before Stop.
        dependencies.backoff.largestDelay = std::max(firstReconnectDelay, std::chrono::milliseconds(200));
        dependencies.identicalHistoryPause = PacedPause;
        client = std::make_unique<broker::IbkrMarketDataClient>(gateway.Settings(), sink, std::move(dependencies));
    }

    // A message of "*" accepts any message. latest is handed to PollSnapshots, and the tests then
    // read it as the snapshot that ended the wait.
    bool WaitForState(broker::ConnectionState state, const std::string& message = "*",
                      std::chrono::milliseconds timeout = 20s) {
        return test::PollSnapshots(
            *client, latest,
            [&](const broker::MarketDataSnapshot& snapshot) {
                return snapshot.state == state && (message == "*" || snapshot.message == message);
            },
            timeout);
    }
    // The pointer aims into latest.quotes, so it stays usable only until the next poll assigns
    // latest.
    const broker::Quote* Find(const std::string& symbol) const {
        for (const auto& quote : latest.quotes) {
            if (quote.symbol == symbol) {
                return &quote;
            }
        }
        return nullptr;
    }

    // The same recording sink is given to the client, and tests count its stages, such as
    // connection_failed.
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    std::unique_ptr<broker::IbkrMarketDataClient> client;
    broker::MarketDataSnapshot latest;
};

// An absent field gives nullopt, so a comparison with a number is simply false, and EXPECT_FALSE
// can check that a field is missing.
std::optional<double> Value(const broker::Quote& quote, QuoteField field) {
    const auto& value = quote[field];
    if (!value.present) {
        return std::nullopt;
    }
    return value.AsDouble();
}

// The gateway is started after the program: refused connects are tried again, in the system's words
// and with the next try's time, until it listens.
TEST(IbkrEndToEnd, AGatewayStartedAfterTheClientIsConnectedOnceItListens) {
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    market.SetSymbol("AAPL", StandardSymbol("AAPL", 265598));
    // The gateway stops listening before the client exists, so the client's very first connects
    // are refused.
    gateway.StopListening();
    GatewayClient run(gateway);
    run.client->SetSymbols({"AAPL"});
    // The client must report Connecting with a time for the next try and the refused-connection
    // wording, not an error.
    ASSERT_TRUE(test::PollSnapshots(
        *run.client, run.latest,
        [](const broker::MarketDataSnapshot& snapshot) {
            return snapshot.state == ConnectionStateConnecting && snapshot.retryAt &&
                   snapshot.message == "Connecting to IB Gateway failed with system error 111 (connection refused)";
        },
        20s));
    // Three recorded connection failures show that several tries were made before the gateway
    // listens again.
    ASSERT_TRUE(run.sink->WaitForStage("connection_failed", 3));
    gateway.StartListening();
    ASSERT_TRUE(run.WaitForState(ConnectionStateLive)) << run.latest.message;
    EXPECT_FALSE(run.latest.retryAt);
    // Refused connects never surfaced as an error stage.
    EXPECT_EQ(run.sink->CountStage("error"), 0u);
    EXPECT_TRUE(gateway.WaitForConnections(1));
}

// What no retry can change ends the session at once: a gateway too old, and a client id another
// client keeps holding.
TEST(IbkrEndToEnd, WhatNoRetryCanChangeIsFinal) {
    struct Case {
        const char* name;
        FakeIbGatewayOptions options;
        std::string shown;
        int connections;
    };
    // connections is how many connections the gateway must see before the final state: one for the
    // old gateway, three for the client id case.
    const Case cases[] = {
        {"too old", {.serverVersion = 219}, "IB Gateway is too old to report share quantities", 1},
        {"client id in use", {.greetOnStartApi = false}, "IBKR error 326", 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeIbGateway gateway(test.options);
        FakeIbGatewayMarket market(gateway);
        market.SetSymbol("AAPL", StandardSymbol("AAPL", 265598));
        // Without the greeting, the gateway answers the client's start request with the error and
        // drops the connection.
        if (!test.options.greetOnStartApi) {
            gateway.OnRequest([&gateway](const test::FakeIbGatewayRequest& request) {
                if (request.messageId == broker::TwsOutStartApi) {
                    gateway.SendError(-1, 326, "Unable to connect as the client id is already in use.");
                    gateway.DropConnection();
                }
            });
        }
        GatewayClient run(gateway);
        run.client->SetSymbols({"AAPL"});
        ASSERT_TRUE(run.WaitForState(ConnectionStateError, test.shown));
        EXPECT_FALSE(run.latest.retryAt);
        EXPECT_TRUE(gateway.WaitForConnections(test.connections));
        // A zero wait checks at once that no further connection has come, so the final state did
        // not schedule a retry.
        EXPECT_FALSE(gateway.WaitForConnections(test.connections + 1, 0ms));
    }
}

TEST(IbkrEndToEnd, SymbolsResolveHistoryLoadsAndTicksFlow) {
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    // A filler bar of the premarket (no volume, no trades) sits among AAPL's minute bars: its 150 and
    // 50 must not reach the premarket range.
    auto aapl = StandardSymbol("AAPL", 265598);
    // The filler bar goes in at index 1, and the activity list's second entry of {0, 0} lines up
    // with it, giving it no volume and no trades.
    aapl.minuteBars.insert(aapl.minuteBars.begin() + 1,
                           test::Bar(std::to_string(test::SessionTime(5, 0)), 100, 150, 50, 100));
    aapl.minuteActivity = {{10, 1}, {0, 0}, {10, 1}, {10, 1}, {10, 1}};
    market.SetSymbol("AAPL", aapl);
    market.SetSymbol("MSFT", StandardSymbol("MSFT", 272093));
    GatewayClient run(gateway);
    run.client->SetSymbols({"AAPL", "MSFT"});
    ASSERT_TRUE(run.WaitForState(ConnectionStateLive)) << run.latest.message;
    // An empty message in the live state means nothing was reported for either symbol.
    EXPECT_EQ(run.latest.message, "");

    struct Expected {
        QuoteField field;
        double value;
    };
    // Both symbols are checked against these values. MSFT has no filler bar, so matching AAPL's
    // premarket high and low shows the filler was left out.
    const std::vector<Expected> fixture = {
        {QuoteField::Last, 105.5},
        {QuoteField::Bid, 105.4},
        {QuoteField::Ask, 105.6},
        {QuoteField::BidSize, 3},
        {QuoteField::AskSize, 5},
        {QuoteField::Volume, 123456},
        {QuoteField::High, 107},
        {QuoteField::Low, 89},
        {QuoteField::PreviousClose, 125},
        {QuoteField::PremarketHigh, 103},
        {QuoteField::PremarketLow, 99.5},
        {QuoteField::OpeningRangeHigh, 106},
        {QuoteField::OpeningRangeLow, 103.5},
        {QuoteField::FiftyTwoWeekHigh, 160},
        {QuoteField::FiftyTwoWeekLow, 89},
        {QuoteField::DailyOpen, 104},
    };
    for (const char* symbol : {"AAPL", "MSFT"}) {
        const broker::Quote* quote = run.Find(symbol);
        ASSERT_NE(quote, nullptr) << symbol;
        for (const auto& expected : fixture) {
            const auto& value = (*quote)[expected.field];
            ASSERT_TRUE(value.present) << symbol << " field " << static_cast<int>(expected.field);
            // Integer fields are read as integers and widened, so sizes and volume compare against
            // the same doubles.
            const double actual =
                broker::IsIntegerField(expected.field) ? static_cast<double>(value.AsInteger()) : value.AsDouble();
            EXPECT_EQ(actual, expected.value) << symbol << " field " << static_cast<int>(expected.field);
        }
    }

    // Ticks keep flowing to the right symbol.
    const auto msft = market.WaitForMarketData("MSFT");
    // An empty result means the gateway saw no market data request for MSFT in time.
    ASSERT_TRUE(msft);
    gateway.SendTickPrice(*msft, 4, 106.25, "100");
    gateway.SendTickPrice(*msft, 1, 106.2, "7");
    ASSERT_TRUE(test::PollSnapshots(
        *run.client, run.latest,
        [](const broker::MarketDataSnapshot& snapshot) {
            // quotes[1] is MSFT because the quotes keep the order given to SetSymbols.
            return snapshot.quotes.size() == 2 && Value(snapshot.quotes[1], QuoteField::Last) == 106.25 &&
                   snapshot.quotes[1][QuoteField::BidSize].AsInteger() == 7u;
        },
        10s));
    EXPECT_EQ(Value(*run.Find("MSFT"), QuoteField::Bid), 106.2);
    // AAPL still shows its first last price, so the ticks for MSFT's request id did not reach it.
    EXPECT_EQ(Value(*run.Find("AAPL"), QuoteField::Last), 105.5);
}

TEST(IbkrEndToEnd, AnUnknownSymbolLeavesTheOthersLive) {
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    market.SetSymbol("AAPL", StandardSymbol("AAPL", 265598));
    GatewayClient run(gateway);
    run.client->SetSymbols({"ZZZZ", "AAPL"});
    // One unknown symbol leaves the session Live, and the message names that symbol.
    ASSERT_TRUE(run.WaitForState(ConnectionStateLive, "IBKR error 200 for ZZZZ")) << run.latest.message;
    EXPECT_EQ(Value(*run.Find("AAPL"), QuoteField::Last), 105.5);
    // ZZZZ still has a quote entry, which is why Find is not null here, but it has no last price.
    EXPECT_FALSE(run.Find("ZZZZ")->operator[](QuoteField::Last).present);
}

// A paced history is asked for again no sooner than the gateway allows an identical request; any
// other 162 ends that history alone, with the gateway's words.
TEST(IbkrEndToEnd, OnlyAPacedHistoryIsAskedForAgainAndNotTooSoon) {
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    const std::string hmds = "Historical Market Data Service error message:";
    auto paced = StandardSymbol("AAPL", 265598);
    paced.dailyError = 162;
    paced.dailyErrorText = hmds + "Historical data request pacing violation";
    auto unknown = StandardSymbol("NEWCO", 1001);
    unknown.dailyError = 162;
    unknown.dailyErrorText = hmds + "HMDS query returned no data: NEWCO@SMART Trades";
    market.SetSymbol("AAPL", paced);
    market.SetSymbol("NEWCO", unknown);
    GatewayClient run(gateway);
    run.client->SetSymbols({"AAPL", "NEWCO"});
    // NEWCO's non-pacing error is shown with the gateway's own text and does not move the state
    // off Live.
    ASSERT_TRUE(run.WaitForState(ConnectionStateLive, "IBKR error 162 for NEWCO: " + unknown.dailyErrorText))
        << run.latest.message;

    const auto aapl = market.HistoryRequests("AAPL", "1 day");
    // AAPL's paced daily request was sent twice, and the second came no sooner than PacedPause
    // after the first.
    ASSERT_EQ(aapl.size(), 2u);
    EXPECT_GE(aapl[1] - aapl[0], PacedPause);
    // NEWCO's daily history was asked for once only: its error is not a pacing one.
    EXPECT_EQ(market.HistoryRequests("NEWCO", "1 day").size(), 1u);
    EXPECT_EQ(Value(*run.Find("AAPL"), QuoteField::PreviousClose), 125);
    // NEWCO stays live without what its daily history feeds.
    EXPECT_EQ(Value(*run.Find("NEWCO"), QuoteField::Last), 105.5);
    // The premarket high comes from data other than the daily history, so it is present while the
    // previous close is not.
    EXPECT_EQ(Value(*run.Find("NEWCO"), QuoteField::PremarketHigh), 103);
    EXPECT_FALSE(Value(*run.Find("NEWCO"), QuoteField::PreviousClose));
}

TEST(IbkrEndToEnd, ADroppedConnectionEndsLiveAgain) {
    // The drop is tried both without and with a connection reset, and both must end Live again.
    for (const bool reset : {false, true}) {
        FakeIbGateway gateway;
        FakeIbGatewayMarket market(gateway);
        market.SetSymbol("AAPL", StandardSymbol("AAPL", 265598));
        GatewayClient run(gateway);
        run.client->SetSymbols({"AAPL"});
        ASSERT_TRUE(run.WaitForState(ConnectionStateLive)) << reset;
        gateway.DropConnection(reset);
        ASSERT_TRUE(run.WaitForState(ConnectionStateConnecting, Reconnecting)) << reset;
        ASSERT_TRUE(run.WaitForState(ConnectionStateLive)) << reset << " " << run.latest.message;
        EXPECT_TRUE(gateway.WaitForConnections(2));
        // Fresh request ids on the new connection, and the stream goes on there.
        const auto second = market.WaitForMarketData("AAPL", 2);
        ASSERT_TRUE(second);
        gateway.SendTickPrice(*second, 4, 99.75, {});
        ASSERT_TRUE(test::PollSnapshots(
            *run.client, run.latest,
            [](const broker::MarketDataSnapshot& snapshot) {
                return !snapshot.quotes.empty() && Value(snapshot.quotes[0], QuoteField::Last) == 99.75;
            },
            10s));
    }
}

TEST(IbkrEndToEnd, AGatewayBackOnlyAfterThreeRefusedConnectsEndsLive) {
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    market.SetSymbol("AAPL", StandardSymbol("AAPL", 265598));
    GatewayClient run(gateway);
    run.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(run.WaitForState(ConnectionStateLive));
    gateway.StopListening();
    // After a live session, three refused connects are recorded before the gateway is back.
    ASSERT_TRUE(run.sink->WaitForStage("connection_failed", 3));
    gateway.StartListening();
    ASSERT_TRUE(run.WaitForState(ConnectionStateLive)) << run.latest.message;
    EXPECT_TRUE(gateway.WaitForConnections(2));
}

// The transport's keep-alive finds a gateway that stopped answering and the client reconnects.
TEST(IbkrEndToEnd, AGatewayThatFallsSilentWhileLiveIsReconnected) {
    LinuxIbkrTransportTimings timings;
    // Keep-alives go out every 100 ms, and one second without an answer counts as silence.
    timings.keepAliveInterval = 100ms;
    timings.silenceLimit = 1s;
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    market.SetSymbol("AAPL", StandardSymbol("AAPL", 265598));
    GatewayClient run(gateway, timings);
    run.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(run.WaitForState(ConnectionStateLive));
    // Answered keep-alives keep an idle connection live past the silence limit.
    EXPECT_TRUE(gateway.WaitForRequest(broker::TwsOutCurrentTime, 15));
    EXPECT_FALSE(gateway.WaitForConnections(2, 0ms));

    // Only the current connection is silenced, so the new connection is answered and can reach
    // Live.
    market.SilenceThisConnection();
    ASSERT_TRUE(run.WaitForState(ConnectionStateConnecting, Reconnecting));
    ASSERT_TRUE(run.WaitForState(ConnectionStateLive)) << run.latest.message;
    EXPECT_TRUE(gateway.WaitForConnections(2, 0ms));
}

// A gateway still starting may take the connection and not answer yet: the handshake is given up in
// time and tried again.
TEST(IbkrEndToEnd, AGatewayThatNeverAnswersTheHandshakeIsGivenUpInTimeAndTriedAgain) {
    LinuxIbkrTransportTimings timings;
    // A one-second handshake limit instead of the default, so the give-up happens within the
    // test's 10 s wait.
    timings.connectTimeout = 1s;
    FakeIbGateway gateway(FakeIbGatewayOptions{.answerHandshake = false});
    GatewayClient run(gateway, timings);
    const auto started = Clock::now();
    run.client->SetSymbols({"AAPL"});
    // Given up after the second it was given, well before the default fifteen.
    ASSERT_TRUE(run.WaitForState(ConnectionStateConnecting,
                                 "Connecting to IB Gateway failed with system error 110 (connection timed out)", 10s));
    // 900 ms leaves some slack below the one-second limit and still shows the client did not give
    // up early.
    EXPECT_GE(Clock::now() - started, 900ms);
    EXPECT_TRUE(run.latest.retryAt);
    // A second connection shows the client tried again after giving up.
    EXPECT_TRUE(gateway.WaitForConnections(2));
}

TEST(IbkrEndToEnd, StopReturnsPromptlyInEveryPhase) {
    struct Phase {
        const char* name;
        FakeIbGatewayOptions options;
        std::function<void(FakeIbGateway&, FakeIbGatewayMarket&, GatewayClient&)> reach;
    };
    // Each phase's reach function brings the client into that phase before Stop is timed.
    const std::vector<Phase> phases = {
        {"handshake",
         {.answerHandshake = false},
         [](FakeIbGateway& gateway, FakeIbGatewayMarket&, GatewayClient&) {
             ASSERT_TRUE(gateway.WaitForConnections(1));
         }},
        {"resolving contracts",
         {},
         [](FakeIbGateway& gateway, FakeIbGatewayMarket&, GatewayClient&) {
             // The market is silent in this phase, so after its start request the client waits for
             // contract answers that never come.
             ASSERT_TRUE(gateway.WaitForRequest(broker::TwsOutStartApi));
         }},
        {"live and streaming",
         {},
         [](FakeIbGateway& gateway, FakeIbGatewayMarket& market, GatewayClient& run) {
             ASSERT_TRUE(run.WaitForState(ConnectionStateLive));
             const auto id = market.WaitForMarketData("AAPL");
             ASSERT_TRUE(id);
             // 5000 ticks with prices from 200 to 249 keep the client busy taking them in.
             for (int i = 0; i < 5000; ++i) {
                 gateway.SendTickPrice(*id, 4, 200 + i % 50, {});
             }
             // The stream has reached the client, which is still taking it in when Stop comes.
             ASSERT_TRUE(test::PollSnapshots(
                 *run.client, run.latest,
                 [](const broker::MarketDataSnapshot& snapshot) {
                     return Value(snapshot.quotes.at(0), QuoteField::Last) >= 200.0;
                 },
                 10s));
         }},
        {"waiting to reconnect",
         {},
         [](FakeIbGateway& gateway, FakeIbGatewayMarket&, GatewayClient& run) {
             ASSERT_TRUE(run.WaitForState(ConnectionStateLive));
             gateway.StopListening();
             // With a first reconnect delay of 10 minutes, the client sits in this wait when Stop
             // is called.
             ASSERT_TRUE(run.WaitForState(ConnectionStateConnecting, Reconnecting));
         }},
    };
    for (const auto& phase : phases) {
        FakeIbGateway gateway(phase.options);
        FakeIbGatewayMarket market(gateway);
        market.SetSymbol("AAPL", StandardSymbol("AAPL", 265598));
        market.SetSilent(std::string(phase.name) == "resolving contracts");
        // Every wait a stop could be caught in lasts minutes, far beyond the bound below.
        LinuxIbkrTransportTimings timings;
        // Every wait lasts 10 minutes, so a Stop that waited on any of them would miss the
        // PromptReturn bound by far.
        timings.connectTimeout = 10min;
        timings.silenceLimit = 10min;
        GatewayClient run(gateway, timings, 10min);
        run.client->SetSymbols({"AAPL"});
        phase.reach(gateway, market, run);
        const auto started = Clock::now();
        run.client->Stop();
        // Both checks are measured from the same start, so Stop and destruction together must stay
        // under PromptReturn.
        EXPECT_LT(Clock::now() - started, test::PromptReturn) << phase.name;
        run.client.reset();
        EXPECT_LT(Clock::now() - started, test::PromptReturn) << phase.name;
    }
}

// A gateway that floods ticks without pause: the program's memory stays within a few MiB of undecoded
// frames, and Stop still returns at once.
TEST(IbkrEndToEnd, AFloodOfTicksKeepsMemoryBoundedAndStopQuick) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    FakeIbGateway gateway;
    FakeIbGatewayMarket market(gateway);
    market.SetSymbol("AAPL", StandardSymbol("AAPL", 265598));
    GatewayClient run(gateway);
    run.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(run.WaitForState(ConnectionStateLive));
    const auto id = market.WaitForMarketData("AAPL");
    ASSERT_TRUE(id);

    tws::TickPrice tick;
    tick.set_reqid(*id);
    tick.set_ticktype(4);
    tick.set_price(105.5);
    std::string frame;
    // One tick frame, built with the client's own framing, is what the gateway then sends over and
    // over.
    broker::AppendTwsFrame(broker::TwsInTickPrice, tick, frame);
    const auto before = test::ResidentBytes();
    const std::uint64_t sentBefore = gateway.BytesSent();
    // The gateway must send 8 MiB in sanitized builds and 96 MiB otherwise before memory is
    // judged.
    const std::uint64_t volume = test::SanitizedBuild ? 8 * MiB : 96 * MiB;
    // A flood far larger than the volume measured: a 32-byte frame gives 16,777,216 frames, 512
    // MiB in all.
    const std::uint64_t frames = 512 * MiB / frame.size();
    gateway.Flood(frame, frames);
    std::uint64_t peak = before;
    const auto deadline = Clock::now() + 120s;
    // Resident memory is sampled every 5 ms until the volume is sent or 120 s have passed, keeping
    // the highest value seen.
    while (gateway.BytesSent() - sentBefore < volume && Clock::now() < deadline) {
        peak = std::max(peak, test::ResidentBytes());
        std::this_thread::sleep_for(5ms);
    }
    peak = std::max(peak, test::ResidentBytes());
    EXPECT_GE(gateway.BytesSent() - sentBefore, volume);

    run.client->Stop();
    // Stop returned with the flood still going: it did not take the rest in first.
    EXPECT_LT(gateway.BytesSent() - sentBefore, frames * frame.size());
    // The memory bound is checked only outside sanitized builds: at most 48 MiB above the resident
    // size measured before the flood.
    if (!test::SanitizedBuild) {
        EXPECT_LT(peak, before + 48 * MiB) << (peak - before) / MiB << " MiB more";
    }
}

}  // namespace
}  // namespace vantora::platform::linux
