/*
 * Drives the Alpaca client end to end against FakeAlpacaService through AlpacaClientHarness, which
 * starts the client, keeps the newest published state in harness.latest and collects log entries
 * in harness.sink. The fixture registers AAPL and MSFT from StandardSymbol for the current New
 * York date, so the REST history and snapshot answers are fixed and the expected quote values can
 * be written as constants. Tests either push stream messages through the WebSocketPeer that
 * StartLive returns, or install stream scripts and HTTP overrides on the service before starting,
 * and then wait on the published state. A parameterized suite checks failures that must end in the
 * error state without any reconnect.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "AlpacaClientTestSupport.h"
#include "broker/TextEncoders.h"
#include "broker/alpaca/AlpacaRest.h"

namespace {

namespace broker = vantora::broker;
using broker::ConnectionStateConnecting;
using broker::ConnectionStateDisconnected;
using broker::ConnectionStateError;
using broker::ConnectionStateLive;
using broker::QuoteField;
using vantora::test::AlpacaClientHarness;
using vantora::test::FakeAlpacaService;
using F = vantora::test::FakeAlpacaService;

// Shared fixture: each test gets a fresh fake service, a client harness bound to it and the same
// two registered symbols.
class AlpacaClientTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so today is set before the body registers symbols
    // with it, and service exists before harness is built from it.
    AlpacaClientTest() : service(vantora::test::TestKeyId, vantora::test::TestSecret), harness(service) {
        service.SetSymbol("AAPL", vantora::test::StandardSymbol("AAPL", today));
        service.SetSymbol("MSFT", vantora::test::StandardSymbol("MSFT", today));
    }

    // Searches the latest published quotes linearly by symbol; a missing symbol records a
    // non-fatal failure and returns a default-built static Quote, so callers can keep reading
    // fields without crashing.
    const broker::Quote& QuoteOf(std::string_view symbol) {
        for (const auto& quote : harness.latest.quotes) {
            if (quote.symbol == symbol) {
                return quote;
            }
        }
        ADD_FAILURE() << "no quote for " << symbol;
        static const broker::Quote none;
        return none;
    }
    // Value and Integer read one field of the symbol's latest quote as a double or an unsigned
    // integer; a missing symbol reads from the empty default quote.
    double Value(std::string_view symbol, QuoteField field) { return QuoteOf(symbol)[field].AsDouble(); }
    std::uint64_t Integer(std::string_view symbol, QuoteField field) { return QuoteOf(symbol)[field].AsInteger(); }

    // Starts a client for the symbols and waits until it is live; gives the stream's peer.
    std::shared_ptr<vantora::test::WebSocketPeer> StartLive(std::vector<std::string> symbols = {"AAPL", "MSFT"}) {
        return harness.StartLive(std::move(symbols));
    }

    // Every request date, event timestamp and symbol fixture is derived from this one New York
    // date, so the session the client computes matches the fixture data.
    const broker::NewYorkDate today = F::NewYorkToday();
    FakeAlpacaService service;
    AlpacaClientHarness harness;
};

TEST_F(AlpacaClientTest, FullSessionGoesLiveWithTheFixtureValues) {
    StartLive();
    // Quotes come out in the order the symbols were given, so index 0 is AAPL and index 1 is MSFT.
    ASSERT_EQ(harness.latest.quotes.size(), 2u);
    EXPECT_EQ(harness.latest.quotes[0].symbol, "AAPL");
    // An empty message is what a healthy live state carries; retries and errors fill it with their
    // text.
    EXPECT_TRUE(harness.latest.message.empty());
    for (const char* symbol : {"AAPL", "MSFT"}) {
        SCOPED_TRACE(symbol);
        // Both symbols were registered from StandardSymbol, so each must show these same values,
        // which cover the snapshot, the daily history and the minute bars.
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::Last), 105.5);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::Bid), 105.4);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::Ask), 105.6);
        EXPECT_EQ(Integer(symbol, QuoteField::BidSize), 3u);
        EXPECT_EQ(Integer(symbol, QuoteField::AskSize), 5u);
        EXPECT_EQ(Integer(symbol, QuoteField::Volume), 123456u);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::High), 107.0);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::Low), 99.0);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::PreviousClose), 125.0);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::FiftyTwoWeekHigh), 160.0);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::FiftyTwoWeekLow), 90.0);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::PremarketHigh), 103.0);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::PremarketLow), 99.5);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::OpeningRangeHigh), 106.0);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::OpeningRangeLow), 103.5);
        EXPECT_DOUBLE_EQ(Value(symbol, QuoteField::DailyOpen), 104.0);
    }
    // The fake counted no refused request, so the credentials and every query passed its checks.
    EXPECT_EQ(service.RefusedRequests(), 0u);

    // Exact requests: the 52-week range ends at the session date, the minute bars start on it, and
    // paging follows the tokens (3 daily pages, 2 minute pages, 1 snapshot per symbol).
    const auto start = broker::FormatIsoDate(*broker::AddDays(today, -364));
    // Start is today minus 364 days and end is today, so the daily request covers 365 calendar
    // dates counting both ends.
    const auto end = broker::FormatIsoDate(today);
    bool sawDaily = false;
    for (const auto& request : service.Requests()) {
        // Only the first daily page lacks page_token; later pages carry the token, so this match
        // picks the opening request alone.
        if (request.target.find("timeframe=1Day") != std::string::npos && request.path == "/v2/stocks/AAPL/bars" &&
            request.target.find("page_token") == std::string::npos) {
            sawDaily = true;
            // The whole target is compared, so any change of parameter order, limit, adjustment,
            // feed or sort breaks this check.
            EXPECT_EQ(request.target, "/v2/stocks/AAPL/bars?timeframe=1Day&start=" + *start + "&end=" + *end +
                                          "&limit=10000&adjustment=split&feed=iex&sort=asc");
        }
    }
    EXPECT_TRUE(sawDaily);
    // The bars path serves both timeframes and every page of each, so 3 daily pages plus 2 minute
    // pages make 5 requests.
    EXPECT_EQ(service.RequestsTo("/v2/stocks/AAPL/bars"), 5u);
    EXPECT_EQ(service.RequestsTo("/v2/stocks/AAPL/snapshot"), 1u);

    auto& sink = *harness.sink;
    // WaitForStage blocks until the live entry is logged, so the counts below do not race the
    // logger.
    ASSERT_TRUE(sink.WaitForStage("live"));
    // One history load and one snapshot load per symbol gives 2 of each for the two symbols.
    EXPECT_EQ(sink.CountStage("historical_metrics_loaded"), 2u);
    EXPECT_EQ(sink.CountStage("snapshot_loaded"), 2u);
    EXPECT_EQ(sink.CountStage("live"), 1u);
    for (const auto& entry : sink.Entries()) {
        EXPECT_EQ(entry.feed, "iex");
        // Every log entry names the iex feed and none may contain the test secret anywhere in its
        // text.
        EXPECT_EQ(entry.message.find(vantora::test::TestSecret), std::string::npos) << "secret in the log";
    }
}

TEST_F(AlpacaClientTest, StreamEventsUpdateTheLiveQuotes) {
    auto peer = StartLive();
    // Builds the event timestamp text for a New York wall-clock time on the session date.
    const auto at = [&](int hour, int minute, int second) { return F::NewYorkTime(today, hour, minute, second); };

    // A quote event for AAPL at 9:41:00 with bid 105.45 and ask size 4, replacing the snapshot's
    // bid 105.4 and ask size 5.
    peer->Send(
        R"([{"T":"q","S":"AAPL","bx":"V","bp":105.45,"bs":2,"ax":"V","ap":105.55,"as":4,"c":["R"],"z":"C","t":")" +
        at(9, 41, 0) + R"("}])");
    // WaitFor re-checks each published state until the predicate holds or the wait gives up;
    // quotes[0] is AAPL.
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.quotes[0][QuoteField::Bid].AsDouble() == 105.45; }));
    EXPECT_EQ(Integer("AAPL", QuoteField::AskSize), 4u);

    // An older quote in the same message as a new trade: the trade shows, the quote does not.
    peer->Send(R"([{"T":"q","S":"AAPL","bp":1,"bs":1,"ap":2,"as":1,"t":")" + at(9, 40, 30) +
               R"("},{"T":"t","S":"AAPL","p":105.9,"s":10,"c":["@"],"z":"C","i":5,"x":"V","t":")" + at(9, 41, 5) +
               R"("},{"T":"t","S":"IBM","p":1,"c":[],"z":"A","t":")" + at(9, 41, 5) + R"("}])");
    // Waiting on the trade's price proves the whole message was applied before the checks that
    // follow.
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.quotes[0][QuoteField::Last].AsDouble() == 105.9; }));
    // The 9:40:30 quote is older than the 9:41:00 quote already shown, so the bid stays 105.45
    // instead of becoming 1.
    EXPECT_DOUBLE_EQ(Value("AAPL", QuoteField::Bid), 105.45);
    // IBM is not among the subscribed symbols, so its trade adds no quote and the list keeps its
    // two entries.
    EXPECT_EQ(harness.latest.quotes.size(), 2u);

    // A status event with code H for MSFT at 9:42:00 must turn its trading status to halted.
    peer->Send(R"([{"T":"s","S":"MSFT","sc":"H","sm":"Trading Halt","rc":"T1","rm":"News","t":")" + at(9, 42, 0) +
               R"(","z":"C"}])");
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.quotes[1].status == broker::TradingStatusHalted; }));

    // A daily bar stamped at midnight of the session date; its high of 170 exceeds the fixture's
    // 52-week high of 160, so both the day high and the 52-week high move to 170.
    peer->Send(R"([{"T":"d","S":"AAPL","o":104,"h":170,"l":99,"c":105.9,"v":200000,"t":")" +
               F::NewYorkTime(today, 0, 0) + R"("}])");
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.quotes[0][QuoteField::High].AsDouble() == 170; }));
    EXPECT_DOUBLE_EQ(Value("AAPL", QuoteField::FiftyTwoWeekHigh), 170.0);
    EXPECT_EQ(Integer("AAPL", QuoteField::Volume), 200000u);

    // A correction reloads the symbol from fresh REST answers.
    auto corrected = vantora::test::StandardSymbol("AAPL", today);
    // The corrected snapshot reports a last trade price of 99.25 instead of 105.5, so the reload
    // becomes visible in Last.
    const std::string marker = R"("p":105.5)";
    corrected.snapshot.replace(corrected.snapshot.find(marker), marker.size(), R"("p":99.25)");
    // The first 9:40:00 timestamp in the snapshot becomes 9:45:00, later than the 9:41:05 trade
    // the client already holds.
    corrected.snapshot.replace(corrected.snapshot.find(at(9, 40, 0)), at(9, 40, 0).size(), at(9, 45, 0));
    service.SetSymbol("AAPL", corrected);
    // A correction for AAPL that replaces trade 1 at 105.5 with trade 2 at 99.25.
    peer->Send(R"([{"T":"c","S":"AAPL","x":"V","oi":1,"op":105.5,"os":10,"oc":["@"],"ci":2,"cp":99.25,"cs":10,)"
               R"("cc":["@"],"z":"C","t":")" +
               at(9, 41, 5) + R"("}])");
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.quotes[0][QuoteField::Last].AsDouble() == 99.25; }));
    // Only the corrected symbol is fetched again: AAPL's snapshot count goes from 1 to 2 while
    // MSFT stays at 1.
    EXPECT_EQ(service.RequestsTo("/v2/stocks/AAPL/snapshot"), 2u);
    EXPECT_EQ(service.RequestsTo("/v2/stocks/MSFT/snapshot"), 1u);
    // History still gives the previous close of 125.0 after the reload, and the state stays live
    // throughout.
    EXPECT_DOUBLE_EQ(Value("AAPL", QuoteField::PreviousClose), 125.0);
    EXPECT_EQ(harness.latest.state, ConnectionStateLive);
}

TEST_F(AlpacaClientTest, EveryPublishedSnapshotIsAnnouncedOnceItIsStored) {
    // The UI loop sleeps until a publication is announced: one never announced would sit unseen.
    std::mutex mutex;
    std::condition_variable announced;
    std::uint64_t announcements = 0;
    // The callback is installed before the client starts, so every publication from the first
    // onward reaches the counter under the mutex.
    harness.dependencies.published = [&] {
        {
            std::lock_guard lock(mutex);
            ++announcements;
        }
        announced.notify_all();
    };
    auto peer = StartLive({"AAPL"});
    peer->Send(R"([{"T":"q","S":"AAPL","bx":"V","bp":105.45,"bs":2,"ax":"V","ap":105.55,"as":4,"c":["R"],"z":"C",)"
               R"("t":")" +
               F::NewYorkTime(today, 9, 41, 0) + R"("}])");
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.quotes[0][QuoteField::Bid].AsDouble() == 105.45; }));
    // Version 1 is the client's starting state; every later one was announced after it was stored.
    {
        std::unique_lock lock(mutex);
        // announcements + 1 catches up with the version once each publication after the starting
        // state has been announced; the wait allows up to 10 seconds.
        EXPECT_TRUE(announced.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return announcements + 1 >= harness.latest.version; }));
        // Equality, not just at least, shows no publication was announced twice or announced
        // without being stored.
        EXPECT_EQ(announcements + 1, harness.latest.version);
    }
    harness.client.reset();  // stopping publishes too, while the counter still exists
}

TEST_F(AlpacaClientTest, AnEventOfTheNextDateMovesTheSessionFirst) {
    auto peer = StartLive({"AAPL"});
    // AddDays returns an optional date; the next date here is always valid, so it is dereferenced
    // directly.
    const auto tomorrow = *broker::AddDays(today, 1);
    // A trade stamped 9:31 on the next date arrives while the session is still on today.
    peer->Send(R"([{"T":"t","S":"AAPL","p":120.5,"s":5,"c":["@"],"z":"C","t":")" + F::NewYorkTime(tomorrow, 9, 31) +
               R"("}])");
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.quotes[0][QuoteField::Last].AsDouble() == 120.5; }));
    // Today's bar is history now, and today's daily bar no longer gives the day's range.
    EXPECT_DOUBLE_EQ(Value("AAPL", QuoteField::PreviousClose), 5.0);
    EXPECT_DOUBLE_EQ(Value("AAPL", QuoteField::FiftyTwoWeekHigh), 999.0);
    // No daily bar exists yet for the new date, so the day high has no value.
    EXPECT_FALSE(QuoteOf("AAPL")[QuoteField::High].present);
    // The 120.5 trade is the only event of the new session, so it sets the opening range high.
    EXPECT_DOUBLE_EQ(Value("AAPL", QuoteField::OpeningRangeHigh), 120.5);
    // Moving the session fetches the snapshot again, making 2 requests for AAPL.
    EXPECT_EQ(service.RequestsTo("/v2/stocks/AAPL/snapshot"), 2u);
}

TEST_F(AlpacaClientTest, EventsBeforeTheFullConfirmationShowWithTheFirstLivePublish) {
    FakeAlpacaService::StreamScript script;
    const std::string halt = R"([{"T":"s","S":"AAPL","sc":"2","t":")" + F::NewYorkTime(today, 9, 0) + R"(","z":"A"}])";
    // The script runs once per client message before confirmation with a running count; at count 2
    // it pushes a halt status, and returning true lets the exchange continue.
    script.beforeConfirmation = [halt](vantora::test::WebSocketPeer& peer, int count) {
        if (count == 2) {
            peer.Send(halt);
        }
        return true;
    };
    service.SetStreamScript(script);
    StartLive({"AAPL"});
    // The halt is already in the state StartLive waited for, so events from before confirmation
    // are applied no later than the first live publication.
    EXPECT_EQ(harness.latest.quotes[0].status, broker::TradingStatusHalted);
    ASSERT_TRUE(harness.sink->WaitForStage("live"));
    // Live is logged exactly once even though an event arrived before confirmation.
    EXPECT_EQ(harness.sink->CountStage("live"), 1u);
}

TEST_F(AlpacaClientTest, StreamClosedBeforeLiveShowsItsTextThenRetries) {
    FakeAlpacaService::StreamScript script;
    // The flag lives in shared storage because the script is copied into the service; exchange
    // returns the previous value, so only the first stream is closed.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    script.beforeConfirmation = [closed](vantora::test::WebSocketPeer& peer, int count) {
        if (count == 2 && !closed->exchange(true)) {
            // Close code 1008 and returning false end the first stream at its second message,
            // before confirmation.
            peer.Close(1008);
            return false;
        }
        return true;
    };
    service.SetStreamScript(script);
    // Starting without StartLive lets the test observe the retry state instead of waiting for
    // live.
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    const auto started = std::chrono::steady_clock::now();
    // A retry time in the published state marks a scheduled reconnect.
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.retryAt.has_value(); }));
    EXPECT_EQ(harness.latest.state, ConnectionStateConnecting);
    // The close status number is part of the message shown while connecting again.
    EXPECT_EQ(harness.latest.message, "The Alpaca WebSocket closed with status 1008");
    // The retry time lies after the moment the symbols were set, so it names a future attempt.
    EXPECT_GT(*harness.latest.retryAt, started);
    // The history loaded before the close stays visible.
    EXPECT_DOUBLE_EQ(Value("AAPL", QuoteField::PreviousClose), 125.0);
    // The second stream is left open by the script, so the retry reaches live and shows the
    // fixture's last price.
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.latest.message;
    EXPECT_DOUBLE_EQ(Value("AAPL", QuoteField::Last), 105.5);
    // Exactly one reconnect was scheduled for the single close.
    EXPECT_EQ(harness.sink->CountStage("automatic_reconnect_scheduled"), 1u);
}

TEST_F(AlpacaClientTest, DroppedAndSilentStreamsReconnectAndResubscribe) {
    // Pings are pushed out to ten minutes, far beyond the test, while the idle limit is 1.5
    // seconds, so the silent second stream is ended by the idle limit.
    harness.transport.pingInterval = std::chrono::minutes(10);
    harness.transport.idleTimeout = std::chrono::milliseconds(1500);
    auto first = StartLive();
    // Close code 1001 drops the first live stream from the server side.
    first->Close(1001);
    ASSERT_TRUE(harness.WaitFor([](const auto& s) {
        return s.state == ConnectionStateConnecting &&
               s.message == "Reconnecting to Alpaca after a stream interruption";
    }));
    // The last values stay on screen while the stream reconnects; the views treat them as awaiting.
    EXPECT_DOUBLE_EQ(Value("AAPL", QuoteField::Last), 105.5);

    // Waits for the next stream the fake accepts, which is the reconnect.
    auto second = service.WaitForStream();
    ASSERT_TRUE(second);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    ASSERT_TRUE(second->WaitForMessage(std::chrono::seconds(5)));  // auth
    // The second message on the new stream is the subscription, and it must list both symbols
    // again for bars.
    const auto subscribe = second->WaitForMessage(std::chrono::seconds(5));
    ASSERT_TRUE(subscribe);
    EXPECT_NE(subscribe->find(R"("bars":["AAPL","MSFT"])"), std::string::npos);

    // The second stream now stays quiet: the idle limit ends it and the next session starts.
    ASSERT_TRUE(
        harness.WaitFor([](const auto& s) { return s.state == ConnectionStateConnecting; }, std::chrono::seconds(10)));
    // A third stream is accepted after the idle limit ended the second.
    EXPECT_TRUE(service.WaitForStream());
    const auto reconnects = harness.sink->CountStage("automatic_reconnect_scheduled");
    // At least one reconnect for the drop and one for the idle limit.
    EXPECT_GE(reconnects, 2u);
    bool sawIdle = false;
    for (const auto& entry : harness.sink->Entries()) {
        if (entry.stage == "automatic_reconnect_scheduled") {
            // find returning 0 means the entry's message starts with the read failure text that
            // the idle limit produces.
            sawIdle = sawIdle || entry.message.find("Reading the Alpaca WebSocket message failed") == 0;
        }
    }
    EXPECT_TRUE(sawIdle);
}

// Declared here so the test below can use it before the definition near the other script helpers.
FakeAlpacaService::StreamScript AfterAuthenticate(std::string text);

TEST_F(AlpacaClientTest, AnUnreadableMessageBeforeLiveIsRetried) {
    // The stream sends the text "not json" after authentication, which the client must reject as
    // unreadable.
    service.SetStreamScript(AfterAuthenticate("not json"));
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.retryAt.has_value(); })) << harness.latest.message;
    EXPECT_EQ(harness.latest.state, ConnectionStateConnecting);
    EXPECT_EQ(harness.latest.message, "Alpaca returned an invalid WebSocket message");
    // Clearing the script lets the next attempt run the normal exchange and reach live.
    service.SetStreamScript({});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.latest.message;
    // An unreadable message before live is retried, never treated as final, so no error stage is
    // logged.
    EXPECT_EQ(harness.sink->CountStage("error"), 0u);
}

// One final-failure case: name becomes the test name suffix, script configures the fake before the
// start, text is the expected message, and secret defaults to the one the fake accepts.
struct FailureCase {
    const char* name;
    std::function<void(FakeAlpacaService&)> script;
    std::string text;
    const char* secret = vantora::test::TestSecret;
};

// Combines the fixture with the FailureCase parameter so each case gets its own fresh service and
// harness.
class AlpacaClientFailureTest : public AlpacaClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AlpacaClientFailureTest, EndsInTheErrorStateWithItsText) {
    const FailureCase& c = GetParam();
    c.script(service);
    // The client starts with the case's secret; only the auth case passes one the fake rejects.
    harness.Start(vantora::test::TestKeyId, c.secret);
    harness.client->SetSymbols({"AAPL", "MSFT"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError)) << harness.latest.message;
    EXPECT_EQ(harness.latest.message, c.text);
    EXPECT_FALSE(harness.latest.retryAt) << "a final failure names no next try";
    // Even in the error state both symbols stay in the published quotes, in the order given.
    ASSERT_EQ(harness.latest.quotes.size(), 2u);
    EXPECT_EQ(harness.latest.quotes[1].symbol, "MSFT");
    ASSERT_TRUE(harness.sink->WaitForStage("error"));
    // These failures are final: nothing reconnects, and the error is logged once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(harness.sink->CountStage("error"), 1u);
    EXPECT_EQ(harness.sink->CountStage("automatic_reconnect_scheduled"), 0u);
}

// Builds an HTTP answer with the given status and body, wrapped in the optional that the overrides
// return; they return std::nullopt for requests they do not change.
std::optional<vantora::test::HttpReply> Reply(int status, std::string body) {
    vantora::test::HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// A script whose only change is the text sent when the stream opens.
FakeAlpacaService::StreamScript Greeting(std::string text) {
    FakeAlpacaService::StreamScript script;
    script.onOpen = std::move(text);
    return script;
}

// A script whose only change is the text sent after authentication.
FakeAlpacaService::StreamScript AfterAuthenticate(std::string text) {
    FakeAlpacaService::StreamScript script;
    script.afterAuthenticate = std::move(text);
    return script;
}

// The size check comes first: without it, text.size() - end.size() would wrap around and substr
// would throw for a shorter text.
bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Each case's name field becomes the generated test name, for example
// Cases/AlpacaClientFailureTest.EndsInTheErrorStateWithItsText/auth.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlpacaClientFailureTest,
    ::testing::Values(
        FailureCase{"auth", [](auto&) {}, "Alpaca WebSocket protocol error 402", "wrong-secret"},
        FailureCase{"insufficient_subscription",
                    [](FakeAlpacaService& s) {
                        // An error frame with code 409 on open; the expected text keeps the code
                        // and drops the msg field.
                        s.SetStreamScript(Greeting(R"([{"T":"error","code":409,"msg":"insufficient subscription"}])"));
                    },
                    "Alpaca WebSocket protocol error 409"},
        FailureCase{"symbol_limit",
                    [](FakeAlpacaService& s) {
                        s.SetStreamScript(Greeting(R"([{"T":"error","code":405,"msg":"symbol limit exceeded"}])"));
                    },
                    "Alpaca WebSocket protocol error 405"},
        FailureCase{"error_without_code",
                    [](FakeAlpacaService& s) { s.SetStreamScript(Greeting(R"([{"T":"error","msg":"x"}])")); },
                    "Alpaca WebSocket protocol error"},
        FailureCase{"snapshot_http_status",
                    [](FakeAlpacaService& s) {
                        s.SetHttpOverride([](const auto& request) {
                            // Only snapshot requests fail, with 403 and a JSON body whose code 42
                            // is appended to the message.
                            return EndsWith(request.path, "/snapshot") ? Reply(403, R"({"code":42,"message":"no"})")
                                                                       : std::nullopt;
                        });
                    },
                    "Alpaca snapshot request returned HTTP status 403 Alpaca code 42"},
        FailureCase{"bars_http_status_without_json",
                    [](FakeAlpacaService& s) {
                        // Every request gets 404 with a non-JSON body, so no Alpaca code is
                        // appended, and the message names the bars request, which fails first.
                        s.SetHttpOverride([](const auto&) { return Reply(404, "<html>no such symbol</html>"); });
                    },
                    "Alpaca historical bars request returned HTTP status 404"},
        FailureCase{"rest_unauthorized",
                    [](FakeAlpacaService& s) {
                        // The Alpaca code 40110000 from the JSON body is appended after the HTTP
                        // status.
                        s.SetHttpOverride([](const auto&) { return Reply(401, R"({"code":40110000})"); });
                    },
                    "Alpaca historical bars request returned HTTP status 401 Alpaca code 40110000"},
        FailureCase{"oversize_body",
                    [](FakeAlpacaService& s) {
                        s.SetHttpOverride([](const auto& request) {
                            // 1048577 bytes is one byte more than 1 MiB (1048576), sent only for
                            // the snapshot.
                            return EndsWith(request.path, "/snapshot") ? Reply(200, std::string(1048577, ' '))
                                                                       : std::nullopt;
                        });
                    },
                    "Reading the Alpaca HTTP response exceeds the supported size"},
        FailureCase{"repeated_page_token",
                    [](FakeAlpacaService& s) {
                        s.SetHttpOverride([](const auto& request) {
                            (void)request;
                            // Every page returns the same next token, so the second page repeats
                            // the first page's token.
                            return Reply(200, R"({"symbol":"AAPL","bars":null,"next_page_token":"same"})");
                        });
                    },
                    "Alpaca repeated a historical page token"},
        FailureCase{"endless_pages",
                    [](FakeAlpacaService& s) {
                        // The counter sits in shared storage so each copy of the override sees it;
                        // it makes every token new (t1, t2, ...), so only the page limit can stop
                        // the paging.
                        auto counter = std::make_shared<std::atomic<int>>(0);
                        s.SetHttpOverride([counter](const auto&) {
                            return Reply(200, R"({"symbol":"AAPL","bars":[],"next_page_token":"t)" +
                                                  std::to_string(++*counter) + "\"}");
                        });
                    },
                    "Alpaca returned more historical pages than supported"},
        FailureCase{"bootstrap_unconfirmed",
                    [](FakeAlpacaService& s) {
                        FakeAlpacaService::StreamScript script;
                        // The stream leaves out the bars confirmation, so the bootstrap
                        // subscription is never confirmed.
                        script.omitBarsConfirmation = true;
                        s.SetStreamScript(script);
                    },
                    "Alpaca did not confirm the bootstrap streams"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
