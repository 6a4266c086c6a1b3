/*
 * Tests the Alpaca client's lifecycle against a fake service. It covers Stop in each phase of a
 * session, the close frames a stream sends, symbol-list changes, reconnect back-off, and the
 * states published outside a session. The fixture serves AAPL and MSFT with today's standard data
 * and sets a five-minute reconnect delay, so any prompt reconnect shows that a wait was
 * interrupted. The Stop tests stretch every transport timeout to minutes, then ExpectPromptStop
 * checks that Stop still returns within PromptReturn, publishes Disconnected with no quotes, and
 * publishes nothing afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AlpacaClientTestSupport.h"
#include "support/WaitFor.h"

namespace {

namespace broker = vantora::broker;
using broker::ConnectionStateConnecting;
using broker::ConnectionStateDisconnected;
using broker::ConnectionStateLive;
using broker::ConnectionStateNotConfigured;
using vantora::test::AlpacaClientHarness;
using vantora::test::FakeAlpacaService;
using vantora::test::HttpReply;
using Clock = std::chrono::steady_clock;

class AlpacaLifecycleTest : public ::testing::Test {
public:
    AlpacaLifecycleTest() : service(vantora::test::TestKeyId, vantora::test::TestSecret), harness(service) {
        const auto today = FakeAlpacaService::NewYorkToday();
        service.SetSymbol("AAPL", vantora::test::StandardSymbol("AAPL", today));
        service.SetSymbol("MSFT", vantora::test::StandardSymbol("MSFT", today));
        // With both bounds at five minutes, a reconnect wait can only end early by being
        // interrupted.
        harness.dependencies.reconnect.firstDelay = std::chrono::minutes(5);
        harness.dependencies.reconnect.largestDelay = std::chrono::minutes(5);
    }

    void WaitForRequest(const std::string& path) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // Polls every 2 ms for up to 10 seconds. The assertion below fails the test if no request
        // reached path.
        while (service.RequestsTo(path) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GT(service.RequestsTo(path), 0u) << path;
    }

    // Every wait a stop could be caught in lasts minutes, far beyond what a prompt stop may take.
    void HoldEveryWaitForMinutes() {
        harness.transport.connectTimeout = std::chrono::minutes(10);
        harness.transport.responseTimeout = std::chrono::minutes(10);
        harness.transport.idleTimeout = std::chrono::minutes(10);
    }

    // Stop returns promptly, joins the worker and publishes disconnected; afterwards nothing changes.
    void ExpectPromptStop() {
        // Only the Stop call itself is timed.
        const auto started = Clock::now();
        harness.client->Stop();
        EXPECT_LT(Clock::now() - started, vantora::test::PromptReturn);
        ASSERT_TRUE(harness.WaitForState(ConnectionStateDisconnected, std::chrono::seconds(1)));
        EXPECT_TRUE(harness.latest.quotes.empty());
        // A later SetSymbols and a second Stop must not publish anything. TryGetSnapshot with the
        // last seen version returns false.
        const auto version = harness.latest.version;
        harness.client->SetSymbols({"AAPL"});
        harness.client->Stop();
        broker::MarketDataSnapshot after;
        EXPECT_FALSE(harness.client->TryGetSnapshot(version, after)) << "nothing after Stop";
    }

    FakeAlpacaService service;
    AlpacaClientHarness harness;
};

// reach drives the client into one phase before Stop. name becomes the suffix of the parameterized
// test's name.
struct StopPhase {
    const char* name;
    std::function<void(AlpacaLifecycleTest&)> reach;
};

class AlpacaStopTest : public AlpacaLifecycleTest, public ::testing::WithParamInterface<StopPhase> {};

TEST_P(AlpacaStopTest, StopReturnsPromptlyAndJoinsTheWorker) {
    HoldEveryWaitForMinutes();
    harness.Start();
    GetParam().reach(*this);
    ExpectPromptStop();
}

std::optional<HttpReply> Hang(const vantora::test::ReceivedHttpRequest& request, std::string_view resource) {
    // Other paths get nullopt so the fake serves them normally. Matching paths get a reply that
    // never arrives.
    if (request.path.find(resource) == std::string::npos) {
        return std::nullopt;
    }
    HttpReply hang;
    hang.hangBeforeReply = true;
    return hang;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, AlpacaStopTest,
    ::testing::Values(StopPhase{"waiting_for_the_greeting",
                                [](AlpacaLifecycleTest& test) {
                                    FakeAlpacaService::StreamScript script;
                                    script.onOpen = "";
                                    test.service.SetStreamScript(script);
                                    test.harness.client->SetSymbols({"AAPL"});
                                    ASSERT_TRUE(test.service.WaitForStream());
                                }},
                      StopPhase{"waiting_for_bars",
                                [](AlpacaLifecycleTest& test) {
                                    test.service.SetHttpOverride(
                                        [](const auto& request) { return Hang(request, "/bars"); });
                                    test.harness.client->SetSymbols({"AAPL"});
                                    test.WaitForRequest("/v2/stocks/AAPL/bars");
                                }},
                      StopPhase{"reading_a_snapshot_body",
                                [](AlpacaLifecycleTest& test) {
                                    test.service.SetHttpOverride([](const auto& request) -> std::optional<HttpReply> {
                                        if (request.path.find("/snapshot") == std::string::npos) {
                                            return std::nullopt;
                                        }
                                        // Only 100 of the 4096 body bytes are sent, leaving the
                                        // client blocked in the middle of the body.
                                        HttpReply partial;
                                        partial.body = std::string(4096, ' ');
                                        partial.hangAfterBodyBytes = 100;
                                        return partial;
                                    });
                                    test.harness.client->SetSymbols({"AAPL"});
                                    test.WaitForRequest("/v2/stocks/AAPL/snapshot");
                                }},
                      StopPhase{"live",
                                [](AlpacaLifecycleTest& test) {
                                    test.harness.client->SetSymbols({"AAPL", "MSFT"});
                                    ASSERT_TRUE(test.harness.WaitForState(ConnectionStateLive));
                                }},
                      StopPhase{"waiting_to_reconnect",
                                [](AlpacaLifecycleTest& test) {
                                    test.harness.client->SetSymbols({"AAPL"});
                                    auto peer = test.service.WaitForStream();
                                    ASSERT_TRUE(peer);
                                    ASSERT_TRUE(test.harness.WaitForState(ConnectionStateLive));
                                    // A 1001 close from the peer sends the client into Connecting
                                    // and its five-minute reconnect wait.
                                    peer->Close(1001);
                                    ASSERT_TRUE(test.harness.WaitForState(ConnectionStateConnecting));
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlpacaLifecycleTest, StopDoesNotWaitForAHangingHostLookup) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    // The hook records that the lookup has begun, then blocks that thread for up to ten minutes
    // until the test opens the gate.
    harness.transport.beforeHostLookup = [gate](const std::string&) {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait_for(lock, std::chrono::minutes(10), [&gate] { return gate->open; });
    };
    HoldEveryWaitForMinutes();
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    {
        std::unique_lock lock(gate->mutex);
        // Waiting for entered ensures Stop runs while the lookup is stuck.
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(10), [&gate] { return gate->entered; }));
    }
    ExpectPromptStop();
    // Lets the abandoned lookup end before the test does.
    std::lock_guard lock(gate->mutex);
    // The gate opens only after the stop checks, so the lookup is still blocked for the whole
    // Stop.
    gate->open = true;
    gate->changed.notify_all();
}

TEST_F(AlpacaLifecycleTest, AStoppedStreamSaysGoodbye) {
    const auto peer = harness.StartLive({"AAPL"});
    ASSERT_TRUE(peer);
    ExpectPromptStop();
    // Stop must send a close frame, and the fake reports the code it received.
    EXPECT_EQ(peer->WaitForEnd(std::chrono::seconds(5)), std::optional<std::uint16_t>(1000))
        << "a close frame with code 1000";
}

// The peer holds its answers to the close frames: neither a new list nor Stop may wait for one, so each
// returns while the stream it ended is still open, awaiting the answer. Once answered, every stream has
// said goodbye.
TEST_F(AlpacaLifecycleTest, NewListsAndStopNeverWaitForThePeersCloseAnswer) {
    // From here on the fake never answers close frames by itself.
    service.Server().AnswerCloseFrames(false);
    // Far beyond anything load adds: a call that waited for the answer would return only after this.
    harness.transport.closeTimeout = std::chrono::seconds(60);
    harness.Start();
    const std::vector<std::string> lists[] = {{"AAPL"}, {"MSFT"}};
    std::vector<std::shared_ptr<vantora::test::WebSocketPeer>> peers;
    // Tells whether the newest stream is still open, awaiting its close answer. WaitForEnd with a
    // zero wait only looks. Before the first stream this is trivially true.
    const auto awaitingItsAnswer = [&peers] {
        return peers.empty() || !peers.back()->WaitForEnd(std::chrono::milliseconds(0));
    };
    // Lists alternate across 20 rounds. Each SetSymbols must close the previous stream without
    // waiting for its answer, then open a new stream that goes live with the list's one quote.
    for (std::size_t i = 0; i < 20; ++i) {
        const auto& list = lists[i % 2];
        harness.client->SetSymbols(list);
        ASSERT_TRUE(awaitingItsAnswer()) << "SetSymbols call " << i << " waited for the close answer";
        peers.push_back(service.WaitForStream());
        ASSERT_TRUE(peers.back());
        ASSERT_TRUE(harness.WaitFor([&list](const auto& s) {
            return s.state == ConnectionStateLive && s.quotes.size() == 1 && s.quotes[0].symbol == list[0];
        })) << harness.latest.message;
    }
    harness.client->Stop();
    EXPECT_TRUE(awaitingItsAnswer()) << "Stop waited for the close answer";
    for (const auto& peer : peers) {
        // The held answer is sent only now, so every stream must end with code 1000.
        peer->Close(1000);  // the late answer
        EXPECT_EQ(peer->WaitForEnd(std::chrono::seconds(30)), std::optional<std::uint16_t>(1000));
    }
}

TEST_F(AlpacaLifecycleTest, NewSymbolsInterruptTheReconnectWait) {
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    auto peer = service.WaitForStream();
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    // The peer's 1001 close starts the five-minute reconnect wait, which the new list must cut
    // short.
    peer->Close(1001);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateConnecting));
    const auto started = Clock::now();
    harness.client->SetSymbols({"MSFT"});
    ASSERT_TRUE(harness.WaitFor([](const auto& s) {
        return s.state == ConnectionStateLive && s.quotes.size() == 1 && s.quotes[0].symbol == "MSFT";
    }));
    // Going live on MSFT within PromptReturn shows the wait was interrupted.
    EXPECT_LT(Clock::now() - started, vantora::test::PromptReturn) << "not the five-minute wait";
}

TEST_F(AlpacaLifecycleTest, ReconnectWaitsGrowBetweenInterruptions) {
    harness.dependencies.reconnect.firstDelay = std::chrono::milliseconds(400);
    harness.dependencies.reconnect.largestDelay = std::chrono::milliseconds(800);
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    auto peer = service.WaitForStream();
    std::vector<Clock::duration> waits;
    // Each round closes the live stream and measures the time until the next stream opens.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(peer);
        ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
        const auto closed = Clock::now();
        peer->Close(1001);
        peer = service.WaitForStream();
        waits.push_back(Clock::now() - closed);
    }
    // Half the delay at least: 400 ms, then 800 ms, then capped at 800 ms (the cap itself is the back-off's
    // own test; no upper bound here survives a loaded machine).
    EXPECT_GE(waits[0], std::chrono::milliseconds(200));
    EXPECT_GE(waits[1], std::chrono::milliseconds(400));
    EXPECT_GE(waits[2], std::chrono::milliseconds(400));
}

TEST_F(AlpacaLifecycleTest, OnlyTheLatestSymbolListRuns) {
    // The first list's bars request fails with status 500 after 200 ms, by which time the MSFT
    // list has replaced it.
    service.SetHttpOverride([](const auto& request) -> std::optional<HttpReply> {
        if (request.path == "/v2/stocks/AAPL/bars") {
            HttpReply slow;
            slow.delay = std::chrono::milliseconds(200);
            slow.status = 500;
            return slow;
        }
        return std::nullopt;
    });
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    WaitForRequest("/v2/stocks/AAPL/bars");
    harness.client->SetSymbols({"MSFT"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    // Sleeping 300 ms outlasts the delayed failure, so any late publish from the first session
    // would show up in the next snapshot.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    broker::MarketDataSnapshot later;
    if (harness.client->TryGetSnapshot(harness.latest.version, later)) {
        harness.latest = later;
    }
    EXPECT_EQ(harness.latest.state, ConnectionStateLive);
    ASSERT_EQ(harness.latest.quotes.size(), 1u);
    EXPECT_EQ(harness.latest.quotes[0].symbol, "MSFT");
    EXPECT_EQ(harness.sink->CountStage("error"), 0u) << "the first session's failure stays unpublished";
}

TEST_F(AlpacaLifecycleTest, PublishedStatesOutsideASession) {
    // With these arguments the client publishes NotConfigured at version 1 and then nothing until
    // the symbols change.
    harness.Start("", "");
    broker::MarketDataSnapshot snapshot;
    ASSERT_TRUE(harness.client->TryGetSnapshot(0, snapshot));
    EXPECT_EQ(snapshot.version, 1u);
    EXPECT_EQ(snapshot.state, ConnectionStateNotConfigured);
    EXPECT_FALSE(harness.client->TryGetSnapshot(1, snapshot));
    // The new list is published with a quote for each symbol, in order, without a single
    // connection to the service.
    harness.client->SetSymbols({"AAPL", "MSFT"});
    ASSERT_TRUE(harness.client->TryGetSnapshot(1, snapshot));
    EXPECT_EQ(snapshot.state, ConnectionStateNotConfigured);
    ASSERT_EQ(snapshot.quotes.size(), 2u);
    EXPECT_EQ(snapshot.quotes[1].symbol, "MSFT");
    EXPECT_EQ(service.Server().AcceptedConnections(), 0u);

    AlpacaClientHarness configured(service);
    configured.Start();
    ASSERT_TRUE(configured.client->TryGetSnapshot(0, snapshot));
    EXPECT_EQ(snapshot.state, ConnectionStateDisconnected);
    // An empty list keeps the client Disconnected with no quotes, yet the subscription_requested
    // stage is still recorded once.
    configured.client->SetSymbols({});
    ASSERT_TRUE(configured.client->TryGetSnapshot(1, snapshot));
    EXPECT_EQ(snapshot.state, ConnectionStateDisconnected);
    EXPECT_TRUE(snapshot.quotes.empty());
    EXPECT_EQ(configured.sink->CountStage("subscription_requested"), 1u);
}

}  // namespace
