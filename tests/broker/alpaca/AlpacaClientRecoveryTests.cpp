/*
 * Tests that an Alpaca market-data client, run against a fake service, rides out passing faults:
 * it schedules a reconnect or reload, reports a connecting state with the next try's time rather
 * than an error, and keeps the last values on screen until it is live again. The fixture gives the
 * service two standard symbols, and its harness starts the client and polls or records the
 * snapshots the client publishes. Table-driven cases cause one fault through a strike step and may
 * let the service recover through a heal step. Further tests cover a halt kept across a reconnect,
 * doubling back-off that starts over, a bootstrap over one REST connection, and a stream flood
 * while snapshots load.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AlpacaClientTestSupport.h"

namespace {

namespace broker = vantora::broker;
using broker::ConnectionStateConnecting;
using broker::ConnectionStateLive;
using broker::QuoteField;
using vantora::test::AlpacaClientHarness;
using vantora::test::FakeAlpacaService;
using vantora::test::HttpReply;
using vantora::test::ReceivedHttpRequest;
using vantora::test::WebSocketPeer;
using Clock = std::chrono::steady_clock;
using F = FakeAlpacaService;

// Members are built in declaration order (today, service, harness), so the constructor body can
// already use today and the harness holds a service that exists.
class AlpacaRecoveryTest : public ::testing::Test {
public:
    AlpacaRecoveryTest() : service(vantora::test::TestKeyId, vantora::test::TestSecret), harness(service) {
        service.SetSymbol("AAPL", vantora::test::StandardSymbol("AAPL", today));
        service.SetSymbol("MSFT", vantora::test::StandardSymbol("MSFT", today));
    }

    // The default symbols match the two the constructor gave the service.
    std::shared_ptr<WebSocketPeer> StartLive(std::vector<std::string> symbols = {"AAPL", "MSFT"}) {
        return harness.StartLive(std::move(symbols));
    }

    // The values every fixture symbol shows once live (see StandardSymbol).
    void ExpectFixtureValues() {
        // An ASSERT here only leaves this helper; the calling test goes on.
        ASSERT_FALSE(harness.latest.quotes.empty());
        for (const auto& quote : harness.latest.quotes) {
            SCOPED_TRACE(quote.symbol);
            // The header's StandardSymbol sets these: last and bid come from the snapshot's latest
            // trade and quote, volume from its daily bar, and previous close from prevDailyBar.
            // The premarket high of 103 is the 8:15 bar's high, above the 4:00 bar's 101. The
            // opening range high of 106 is the 9:34 bar's high.
            EXPECT_DOUBLE_EQ(quote[QuoteField::Last].AsDouble(), 105.5);
            EXPECT_DOUBLE_EQ(quote[QuoteField::Bid].AsDouble(), 105.4);
            EXPECT_EQ(quote[QuoteField::Volume].AsInteger(), 123456u);
            EXPECT_DOUBLE_EQ(quote[QuoteField::PreviousClose].AsDouble(), 125.0);
            EXPECT_DOUBLE_EQ(quote[QuoteField::PremarketHigh].AsDouble(), 103.0);
            EXPECT_DOUBLE_EQ(quote[QuoteField::OpeningRangeHigh].AsDouble(), 106.0);
        }
    }

    // Answers the first request that matches with the reply; every later one goes to the fixture.
    void FailOnce(std::function<bool(const ReceivedHttpRequest&)> matches, HttpReply reply) {
        // The flag is shared through a pointer, so every copy of the lambda sees one flag.
        // exchange(true) gives the failing reply to exactly one matching request, even when
        // requests arrive on several threads.
        auto used = std::make_shared<std::atomic<bool>>(false);
        service.SetHttpOverride([matches, reply, used](const ReceivedHttpRequest& request) -> std::optional<HttpReply> {
            if (matches(request) && !used->exchange(true)) {
                return reply;
            }
            // nullopt lets the fake service answer from its symbol data.
            return std::nullopt;
        });
    }

    const broker::NewYorkDate today = F::NewYorkToday();
    FakeAlpacaService service;
    AlpacaClientHarness harness;
    // Set by each table-driven test just before the strike. A retry time later than this proves
    // the retry was promised after the fault, and the listener case times its 3 s pause from it.
    Clock::time_point struck;
};

// Builds an error reply with the given status and headers and a fixed JSON body.
HttpReply Status(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpReply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    reply.body = R"({"message":"try again"})";
    return reply;
}

// Matches both daily and minute bar requests. IsMinuteBars narrows this to targets whose query
// asks for timeframe=1Min.
bool IsBars(const ReceivedHttpRequest& request) {
    return request.path.ends_with("/bars");
}

bool IsMinuteBars(const ReceivedHttpRequest& request) {
    return IsBars(request) && request.target.find("timeframe=1Min") != std::string::npos;
}

// Sends one AAPL correction event timed 9:41. The two 429 cases use it to make a live client load
// minute bars again.
void SendCorrection(WebSocketPeer& peer, const broker::NewYorkDate& today) {
    peer.Send(R"([{"T":"c","S":"AAPL","x":"V","oi":1,"op":105.5,"os":10,"oc":["@"],"ci":2,"cp":105.5,"cs":10,)"
              R"("cc":["@"],"z":"C","t":")" +
              F::NewYorkTime(today, 9, 41) + R"("}])");
}

// One fault scenario for the parameterized test, named by name in the test's output.
struct RecoveryCase {
    const char* name;
    // Causes the failure while the client is live on peer.
    std::function<void(AlpacaRecoveryTest&, WebSocketPeer& peer)> strike;
    std::string shown;  // the failure's text, shown with the next try's time while the back-off runs
    // Runs once that text was shown, to let the service recover.
    std::function<void(AlpacaRecoveryTest&)> heal{};
    // Measured from the moment the text was first shown, not from the strike.
    std::chrono::milliseconds leastWait{0};  // from the error to live again
};

class AlpacaRecoveryCaseTest : public AlpacaRecoveryTest, public ::testing::WithParamInterface<RecoveryCase> {
public:
    // Recording starts here, before StartLive calls Start, so a connecting state that lasts one
    // short back-off is still seen.
    AlpacaRecoveryCaseTest() { harness.RecordEveryPublication(); }
};

TEST_P(AlpacaRecoveryCaseTest, RetriesUntilLiveAndKeepsTheLastValuesShown) {
    const RecoveryCase& c = GetParam();
    auto peer = StartLive();
    ASSERT_TRUE(peer);
    // Drops the startup snapshots so the predicate sees only what follows the strike.
    harness.SkipPublished();
    struck = Clock::now();
    c.strike(*this, *peer);
    bool shown = false;
    bool blank = false;
    bool error = false;
    Clock::time_point shownAt;
    // The predicate is offered every recorded snapshot in order on the test thread, so heal runs
    // there exactly once, right after the retry text first appears.
    ASSERT_TRUE(harness.WaitForPublished(
        [&](const broker::MarketDataSnapshot& snapshot) {
            for (const auto& quote : snapshot.quotes) {
                // A quote missing its last price at any point counts as the grid going blank.
                blank = blank || !quote[QuoteField::Last].present;
            }
            // A retry that waits is no error the user must act on: it says when the next try starts.
            error = error || snapshot.state == broker::ConnectionStateError;
            if (!shown && snapshot.state == ConnectionStateConnecting && snapshot.message.starts_with(c.shown) &&
                snapshot.retryAt && *snapshot.retryAt > struck) {
                shown = true;
                shownAt = Clock::now();
                if (c.heal) {
                    c.heal(*this);
                }
            }
            // A live snapshot before the retry text appeared does not end the wait; only going
            // live after it does.
            return shown && snapshot.state == ConnectionStateLive;
        },
        std::chrono::seconds(30)))
        << harness.latest.message;
    EXPECT_FALSE(blank) << "the grid went blank during the retry";
    EXPECT_FALSE(error) << "a retry showed the error state";
    // shownAt is set, since the assert above passed only once shown was true.
    EXPECT_GE(Clock::now() - shownAt, c.leastWait);
    ExpectFixtureValues();
    // At least one automatic reconnect must have been logged to the sink.
    EXPECT_GE(harness.sink->CountStage("automatic_reconnect_scheduled"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlpacaRecoveryCaseTest,
    ::testing::Values(
        RecoveryCase{"500_on_the_reconnects_first_bars_request",
                     [](AlpacaRecoveryTest& test, WebSocketPeer& peer) {
                         // Closing with 1001 makes the client reconnect. Its first bars request on
                         // the way back gets the 500, and later ones get fixture data.
                         test.FailOnce(IsBars, Status(500));
                         peer.Close(1001);
                     },
                     "Alpaca historical bars request returned HTTP status 500"},
        RecoveryCase{"429_on_a_reload",
                     [](AlpacaRecoveryTest& test, WebSocketPeer& peer) {
                         // Only a minute-bars request fails, and the correction sent next is what
                         // starts it.
                         test.FailOnce(IsMinuteBars, Status(429));
                         SendCorrection(peer, test.today);
                     },
                     "Alpaca historical bars request returned HTTP status 429"},
        RecoveryCase{"429_with_retry_after_on_a_reload",
                     [](AlpacaRecoveryTest& test, WebSocketPeer& peer) {
                         // Retry-After asks for a 1 s wait. The case's 950 ms least wait leaves 50
                         // ms of slack for timer rounding.
                         test.FailOnce(IsMinuteBars, Status(429, {{"Retry-After", "1"}}));
                         SendCorrection(peer, test.today);
                     },
                     "Alpaca historical bars request returned HTTP status 429",
                     {},
                     std::chrono::milliseconds(950)},
        RecoveryCase{"406_on_the_reconnect",
                     [](AlpacaRecoveryTest& test, WebSocketPeer& peer) {
                         // Each new stream connection is greeted with a 406 error until heal
                         // clears the script.
                         FakeAlpacaService::StreamScript script;
                         script.onOpen = R"([{"T":"error","code":406,"msg":"connection limit exceeded"}])";
                         test.service.SetStreamScript(script);
                         peer.Close(1001);
                     },
                     "Alpaca WebSocket protocol error 406",
                     [](AlpacaRecoveryTest& test) { test.service.SetStreamScript({}); }},
        RecoveryCase{"listener_closed_for_3_s",
                     [](AlpacaRecoveryTest& test, WebSocketPeer& peer) {
                         // With the listener paused, each reconnect is refused (system error 111).
                         // Heal resumes it 3 s after the strike, so several retries fail first.
                         test.service.Server().PauseListening();
                         peer.Close(1001);
                     },
                     "Connecting to the Alpaca WebSocket failed with system error 111 (connection "
                     "refused)",
                     [](AlpacaRecoveryTest& test) {
                         std::this_thread::sleep_until(test.struck + std::chrono::seconds(3));
                         test.service.Server().ResumeListening();
                     }},
        // Messages that cannot be read are retried like any passing fault of the stream.
        RecoveryCase{"unreadable_message", [](AlpacaRecoveryTest&, WebSocketPeer& peer) { peer.Send("not json"); },
                     "Alpaca returned an invalid WebSocket message"},
        RecoveryCase{
            "unreadable_event_array",
            [](AlpacaRecoveryTest&, WebSocketPeer& peer) { peer.Send(R"([{"T":"success","msg":"authenticated"} 5])"); },
            "Alpaca returned an invalid WebSocket event array"},
        RecoveryCase{"event_without_type", [](AlpacaRecoveryTest&, WebSocketPeer& peer) { peer.Send(R"([{"T":1}])"); },
                     "Alpaca returned an invalid WebSocket event"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlpacaRecoveryTest, AHaltSurvivesAReconnect) {
    auto peer = StartLive();
    peer->Send(R"([{"T":"s","S":"MSFT","sc":"H","sm":"Trading Halt","rc":"T1","rm":"News","t":")" +
               F::NewYorkTime(today, 9, 42) + R"(","z":"C"}])");
    // quotes[1] is MSFT, following the order of the symbols given to StartLive.
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.quotes[1].status == broker::TradingStatusHalted; }));
    peer->Close(1001);
    // Waits for the client's new stream connection after the close.
    ASSERT_TRUE(service.WaitForStream());
    ASSERT_TRUE(harness.WaitForState(broker::ConnectionStateConnecting));
    // While reconnecting, the halt is still shown.
    EXPECT_EQ(harness.latest.quotes[1].status, broker::TradingStatusHalted);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    EXPECT_EQ(harness.latest.quotes[1].status, broker::TradingStatusHalted) << "no status message came since";
    // AAPL never got a status message, so it stays NotReported.
    EXPECT_EQ(harness.latest.quotes[0].status, broker::TradingStatusNotReported);
}

TEST_F(AlpacaRecoveryTest, ReconnectWaitsDoubleAndStartOverAfterALongLiveStretch) {
    // The client's own clock stands still unless the test moves it. The client dates the retry time it
    // promises by that clock, so the promise less the clock's time is the wait it drew, exactly, however
    // long a loaded machine takes between the draw and the promise. The waits themselves are real.
    auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
    // The client's clock starts at the clock's zero and moves only when offset grows.
    const auto clientNow = [offset] { return Clock::time_point{} + std::chrono::milliseconds(offset->load()); };
    harness.dependencies.now = clientNow;
    // A 60 s cap sits far above the fourth wait (1200–2400 ms), so doubling is never cut short in
    // this test.
    harness.dependencies.reconnect.firstDelay = std::chrono::milliseconds(300);
    harness.dependencies.reconnect.largestDelay = std::chrono::seconds(60);
    harness.RecordEveryPublication();
    auto peer = StartLive({"AAPL"});
    const auto drawnWait = [&] {
        harness.SkipPublished();
        peer->Close(1001);
        std::chrono::milliseconds drawn{-1};
        // drawn stays at -1 when no retry time is published, which fails expectStep's lower bound.
        if (harness.WaitForPublished([](const auto& s) { return s.retryAt.has_value(); }, std::chrono::seconds(15)))
            drawn = std::chrono::duration_cast<std::chrono::milliseconds>(*harness.latest.retryAt - clientNow());
        // The next round closes this new stream, so each round measures one more reconnect in a
        // row.
        peer = service.WaitForStream();
        EXPECT_TRUE(peer);
        EXPECT_TRUE(harness.WaitForPublished([](const auto& s) { return s.state == ConnectionStateLive; },
                                             std::chrono::seconds(15)));
        return drawn;
    };
    // Jittered waits of 150-300, 300-600, 600-1200 and 1200-2400 ms; after four minutes live, 150-300 again.
    const auto expectStep = [](std::chrono::milliseconds drawn, int step) {
        // For step 3, 150 << 3 is 1200 and 300 << 3 is 2400.
        EXPECT_GE(drawn, std::chrono::milliseconds(150 << step)) << "step " << step + 1;
        EXPECT_LE(drawn, std::chrono::milliseconds(300 << step)) << "step " << step + 1;
    };
    for (int step = 0; step < 4; ++step) {
        expectStep(drawnWait(), step);
    }
    // Moves the client's clock 240000 ms, four minutes, so the last live stretch counts as long
    // and the back-off starts over.
    offset->fetch_add(240000);
    expectStep(drawnWait(), 0);
}

// Builds names of "S" and two letters: i = 0 gives "SAA" and i = 27 gives "SBB". Names are
// distinct for counts up to 676.
std::vector<std::string> ManySymbols(std::size_t count) {
    std::vector<std::string> symbols;
    for (std::size_t i = 0; i < count; ++i) {
        symbols.push_back("S" + std::string(1, static_cast<char>('A' + i / 26)) +
                          std::string(1, static_cast<char>('A' + i % 26)));
    }
    return symbols;
}

TEST_F(AlpacaRecoveryTest, ABootstrapUsesOneRestConnection) {
    for (const std::size_t count : {3u, 30u}) {
        SCOPED_TRACE(count);
        // A fresh service per count, so its connection and request counts start at zero.
        FakeAlpacaService fresh(vantora::test::TestKeyId, vantora::test::TestSecret);
        const auto symbols = ManySymbols(count);
        for (const auto& symbol : symbols) {
            fresh.SetSymbol(symbol, vantora::test::StandardSymbol(symbol, today));
        }
        // Each new connection costs what a distant server's TCP and TLS set-up would.
        fresh.Server().SetConnectionDelay(std::chrono::milliseconds(50));
        AlpacaClientHarness client(fresh);
        client.Start();
        const auto started = Clock::now();
        client.client->SetSymbols(symbols);
        ASSERT_TRUE(client.WaitForState(ConnectionStateLive, std::chrono::seconds(60))) << client.latest.message;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        // Reported as a test property and printed, without a bound on it.
        RecordProperty("time_to_live_ms_" + std::to_string(count), static_cast<int>(elapsed.count()));
        std::printf("%zu symbols live after %lld ms\n", count, static_cast<long long>(elapsed.count()));
        EXPECT_EQ(fresh.Server().AcceptedConnections(), 2u) << "the stream and one REST connection";
        // With two bars a page, five daily bars take three pages and four minute bars take two.
        // That gives five pages plus one snapshot, six requests per symbol.
        EXPECT_EQ(fresh.Requests().size(), count * 6) << "5 bar pages and a snapshot per symbol";
    }
}

TEST_F(AlpacaRecoveryTest, AStreamFloodWhileSnapshotsLoadKeepsEveryEvent) {
    const auto symbols = ManySymbols(30);
    for (const auto& symbol : symbols) {
        auto data = vantora::test::StandardSymbol(symbol, today);
        // Thirty symbols at 500 ms each take the 15 s of loading named below, if loaded one after
        // another.
        data.snapshotDelay = std::chrono::milliseconds(500);
        service.SetSymbol(symbol, data);
    }
    harness.Start();
    harness.client->SetSymbols(symbols);
    const auto peer = service.WaitForStream();
    ASSERT_TRUE(peer);
    for (int i = 0; i < 3; ++i) {  // auth, bootstrap and full subscription
        ASSERT_TRUE(peer->WaitForMessage(std::chrono::seconds(10)));
    }
    // 200 messages a second of one quote each, older than the snapshots and padded to about 450 bytes:
    // 1 MiB in about 12 s, so the 15 s of snapshot loading would overflow the inbox unless messages are
    // handled between the snapshots. The rate is a small part of what even a busy sanitizer build handles,
    // so only that order is tested, not the machine's speed.
    const std::string message = R"([{"T":"q","S":")" + symbols[0] +
                                R"(","bx":"V","bp":100.1,"bs":2,"ax":"V","ap":100.2,"as":4,"c":["R"],"z":"C","t":")" +
                                F::NewYorkTime(today, 9, 35) + R"(","padding":")" + std::string(300, 'p') + R"("}])";
    std::atomic<bool> flooding = true;
    std::size_t sent = 0;
    // Sends 20 messages each 100 ms on a fixed schedule, 200 a second. sleep_until on a running
    // deadline keeps the rate from drifting.
    std::thread flood([&] {
        auto next = Clock::now();
        while (flooding) {
            for (int i = 0; i < 20; ++i) {
                peer->Send(message);
            }
            // sent is plain because it is read only after join.
            sent += 20;
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
    });
    const bool live = harness.WaitForState(ConnectionStateLive, std::chrono::seconds(60));
    flooding = false;
    flood.join();
    ASSERT_TRUE(live) << harness.latest.message;
    // Checks that the flood really passed 1 MiB, so the test proves what it claims.
    EXPECT_GT(sent * message.size(), std::size_t{1} << 20) << "the flood outgrew the inbox";
    for (const auto& entry : harness.sink->Entries()) {
        // Any reconnect would mean the flood broke the stream instead of being handled.
        EXPECT_NE(entry.stage, "automatic_reconnect_scheduled") << entry.message;
    }
    ExpectFixtureValues();
}

}  // namespace
