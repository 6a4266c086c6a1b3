/*
 * Drives the IBKR market data client through a scripted gateway and checks the snapshots it
 * publishes. Each test builds an IbkrClientHarness and may fill in its symbols, dependencies or
 * script responder. It then calls Start and SetSymbols and waits for a snapshot with a given state
 * and message before reading harness.latest and the script's recorded calls. The tests cover
 * settings and dependency checks, a full session going live, contract resolution, history
 * validation, list changes, a New York date rollover, gateway version limits and request id
 * exhaustion. The recorded calls let a test count connects, cancels and requests, and compare
 * their ids and contract fields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/ibkr/IbkrClientHarness.h"

namespace vantora::test {
namespace {

using broker::ConnectionStateConnecting;
using broker::ConnectionStateDisconnected;
using broker::ConnectionStateError;
using broker::ConnectionStateLive;
using broker::ConnectionStateNotConfigured;
using broker::MarketDataSnapshot;
using broker::QuoteField;

// Reads a quote field as a double. An absent field is flagged with its numeric QuoteField in the
// failure text, and the value is still returned, so the caller's own comparison also reports what
// was read.
double Value(const broker::Quote& quote, QuoteField field) {
    EXPECT_TRUE(quote[field].present) << static_cast<int>(field);
    return quote[field].AsDouble();
}

// Port 0 makes the settings invalid. The first snapshot, version 1, is already NotConfigured. A
// later list is still echoed into the quotes with the settings message, but no Connect is ever
// made.
TEST(IbkrClientTest, InvalidSettingsNeverConnect) {
    IbkrClientHarness harness;
    harness.Start({"127.0.0.1", 0, 7});
    // Accepts the first snapshot of any kind, so latest holds whatever the client published
    // straight after Start.
    ASSERT_TRUE(harness.WaitFor([](const MarketDataSnapshot&) { return true; }));
    EXPECT_EQ(harness.latest.state, ConnectionStateNotConfigured);
    EXPECT_EQ(harness.latest.version, 1u);

    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateNotConfigured, "The IBKR connection settings are invalid"));
    ASSERT_EQ(harness.latest.quotes.size(), 1u);
    EXPECT_EQ(harness.latest.quotes[0].symbol, "AAPL");
    harness.client->Stop();
    EXPECT_EQ(harness.script->Count("Connect"), 0u);
}

TEST(IbkrClientTest, IncompleteDependenciesAreRefused) {
    IbkrClientHarness noClock;
    noClock.dependencies.clock = nullptr;
    // The inner try checks the exact message, then rethrows so that EXPECT_THROW still sees the
    // invalid_argument.
    EXPECT_THROW(
        {
            try {
                noClock.Start();
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "IBKR market data dependencies are incomplete");
                throw;
            }
        },
        std::invalid_argument);

    IbkrClientHarness noTransport;
    // A factory that returns an empty pointer is refused just as a null clock is.
    noTransport.dependencies.transportFactory = [](broker::IbkrMarketDataTransportSink&) {
        return std::unique_ptr<broker::IbkrMarketDataTransport>();
    };
    EXPECT_THROW(noTransport.Start(), std::invalid_argument);
}

TEST(IbkrClientTest, CreateIbkrProviderLogsInvalidSettings) {
    auto sink = std::make_shared<RecordingSink>();
    IbkrClientHarness harness;
    // 70000 is above 65535, the largest TCP port, so no provider is built and exactly one Error
    // entry is logged under the settings_validation_failed stage.
    EXPECT_EQ(broker::CreateIbkrProvider({"127.0.0.1", 70000, 1}, sink, harness.dependencies), nullptr);
    const auto entries = sink->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, diagnostics::DiagnosticLevel::Error);
    EXPECT_EQ(entries[0].stage, "settings_validation_failed");
    EXPECT_EQ(entries[0].feed, "IB Gateway");
    EXPECT_EQ(entries[0].message, "IB Gateway port is invalid");

    // The same sink and dependencies with port 4002 yield a provider, and Stop ends it before the
    // harness goes out of scope.
    auto provider = broker::CreateIbkrProvider({"127.0.0.1", 4002, 1}, sink, harness.dependencies);
    ASSERT_NE(provider, nullptr);
    provider->Stop();
}

TEST(IbkrClientTest, ASessionGoesLiveWithHistoryAndTicks) {
    IbkrClientHarness harness;
    // These conIds are what contract resolution must return, and what the later market data and
    // history requests must carry.
    harness.symbols["AAPL"] = StandardSymbol("AAPL", 265598);
    harness.symbols["MSFT"] = StandardSymbol("MSFT", 272093);
    harness.Start();
    harness.client->SetSymbols({"AAPL", "MSFT"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    EXPECT_EQ(harness.latest.message, "");
    ASSERT_EQ(harness.latest.quotes.size(), 2u);
    EXPECT_EQ(harness.latest.quotes[1].symbol, "MSFT");

    // The expected numbers all come from the harness's StandardSymbol data. Ticks give last, bid,
    // ask, the sizes, volume, high and low. The daily history gives the previous close and the
    // 52-week range. The minute history gives the premarket range, the opening range and the daily
    // open.
    const broker::Quote& quote = harness.latest.quotes[0];
    EXPECT_EQ(Value(quote, QuoteField::Last), 105.5);
    EXPECT_EQ(Value(quote, QuoteField::Bid), 105.4);
    EXPECT_EQ(Value(quote, QuoteField::Ask), 105.6);
    EXPECT_EQ(quote[QuoteField::BidSize].AsInteger(), 3u);
    EXPECT_EQ(quote[QuoteField::AskSize].AsInteger(), 5u);
    EXPECT_EQ(quote[QuoteField::Volume].AsInteger(), 123456u);
    EXPECT_EQ(Value(quote, QuoteField::High), 107);
    EXPECT_EQ(Value(quote, QuoteField::Low), 89);
    EXPECT_EQ(Value(quote, QuoteField::PreviousClose), 125);
    EXPECT_EQ(Value(quote, QuoteField::FiftyTwoWeekHigh), 160);
    EXPECT_EQ(Value(quote, QuoteField::FiftyTwoWeekLow), 89);  // the day's low widens the history's 90
    EXPECT_EQ(Value(quote, QuoteField::PremarketHigh), 103);
    EXPECT_EQ(Value(quote, QuoteField::PremarketLow), 99.5);
    EXPECT_EQ(Value(quote, QuoteField::OpeningRangeHigh), 106);
    EXPECT_EQ(Value(quote, QuoteField::OpeningRangeLow), 103.5);
    EXPECT_EQ(Value(quote, QuoteField::DailyOpen), 104);

    // The requests name the resolved contract on SMART, whatever exchange the details gave.
    for (const IbkrCall& call : harness.script->Calls()) {
        // Details are asked for by symbol alone, with conId 0; only the requests after resolution
        // carry the resolved id.
        if (call.name == "RequestContractDetails") {
            EXPECT_EQ(call.conId, 0);
            EXPECT_EQ(call.exchange, "SMART");
        }
        if (call.name == "RequestMarketData" || call.name == "RequestHistoricalData") {
            EXPECT_EQ(call.conId, call.symbol == "AAPL" ? 265598 : 272093);
            EXPECT_EQ(call.exchange, "SMART");
        }
        // Minute bars cover one day, use date format 2 and are kept up to date, while daily bars
        // cover one year with format 1. useRTH is false for both, so bars outside regular trading
        // hours are included too.
        if (call.name == "RequestHistoricalData") {
            const bool minute = call.history.barSizeSetting == "1 min";
            EXPECT_EQ(call.history.durationStr, minute ? "1 D" : "1 Y");
            EXPECT_FALSE(call.history.useRTH);
            EXPECT_EQ(call.history.formatDate, minute ? 2 : 1);
            EXPECT_EQ(call.history.keepUpToDate, minute);
        }
        if (call.name == "RequestMarketDataType") {
            EXPECT_EQ(call.id, 1);
        }
    }
    // A single clean connect logs each handshake stage exactly once.
    for (const char* stage : {"connection_attempt", "transport_connected", "server_acknowledged", "api_ready"}) {
        EXPECT_EQ(harness.sink->CountStage(stage), 1u) << stage;
    }

    // A kept-up-to-date minute bar shows at once; a repeated tick does not move the version.
    const std::uint64_t version = harness.latest.version;
    // The bid starts at 105.4. The first tick repeats it and publishes nothing, and the second
    // moves it to 105.3, so the version rises from version to exactly version + 1.
    harness.script->Queue([id = harness.script->WaitForCall("RequestMarketData").id](auto& sink) {
        sink.OnTickPrice(id, 0, 105.4);
        sink.OnTickPrice(id, 0, 105.3);
    });
    ASSERT_TRUE(harness.WaitFor(
        [](const MarketDataSnapshot& snapshot) { return snapshot.quotes[0][QuoteField::Bid].AsDouble() == 105.3; }));
    EXPECT_EQ(harness.latest.version, version + 1);
    // A new high of the day above the 52-week high raises it at once.
    harness.script->Queue(
        [id = harness.script->WaitForCall("RequestMarketData").id](auto& sink) { sink.OnTickPrice(id, 3, 170.0); });
    // Tick kind 3 is the day's high. At 170 it passes the history's 160, so the 52-week high
    // follows without any new daily bar.
    ASSERT_TRUE(harness.WaitFor(
        [](const MarketDataSnapshot& snapshot) { return snapshot.quotes[0][QuoteField::High].AsDouble() == 170.0; }));
    EXPECT_EQ(Value(harness.latest.quotes[0], QuoteField::FiftyTwoWeekHigh), 170.0);
    // A 9:00 minute bar update with a high of 104.5 falls in the premarket window and lifts
    // PremarketHigh above the 103 taken from history.
    harness.script->Queue([id = harness.script->WaitForCall("RequestHistoricalData").id](auto& sink) {
        sink.OnHistoricalDataUpdate(id, Bar(std::to_string(SessionTime(9, 0)), 102, 104.5, 101, 104));
    });
    ASSERT_TRUE(harness.WaitFor([](const MarketDataSnapshot& snapshot) {
        return snapshot.quotes[0][QuoteField::PremarketHigh].AsDouble() == 104.5;
    }));
}

// After Stop the state is Disconnected with no quotes. A second Stop and a later SetSymbols
// publish nothing, so TryGetSnapshot finds nothing newer than the last version, and the transport
// sees a single Disconnect.
TEST(IbkrClientTest, StopIsFinalAndQuiet) {
    IbkrClientHarness harness;
    ASSERT_TRUE(harness.StartLive({"AAPL"}));
    harness.client->Stop();
    ASSERT_TRUE(harness.WaitForState(ConnectionStateDisconnected));
    EXPECT_TRUE(harness.latest.quotes.empty());
    const std::uint64_t version = harness.latest.version;
    harness.client->Stop();
    harness.client->SetSymbols({"MSFT"});
    MarketDataSnapshot ignored;
    EXPECT_FALSE(harness.client->TryGetSnapshot(version, ignored));
    EXPECT_EQ(harness.script->Count("Disconnect"), 1u);
}

// A duplicate or empty symbol makes the list invalid and puts the client in Error without
// connecting. The snapshot still carries one quote per listed entry. An empty list returns the
// client to Disconnected with no quotes.
TEST(IbkrClientTest, BadListsAndAnEmptyList) {
    IbkrClientHarness harness;
    harness.Start();
    harness.client->SetSymbols({"AAPL", "AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError, "The IBKR subscription set is invalid"));
    EXPECT_EQ(harness.latest.quotes.size(), 2u);
    harness.client->SetSymbols({"AAPL", ""});
    // The message cannot tell this invalid list from the first one, so the wait keys on the empty
    // second symbol instead.
    ASSERT_TRUE(harness.WaitFor([](const MarketDataSnapshot& snapshot) {
        return snapshot.quotes.size() == 2 && snapshot.quotes[1].symbol.empty();
    }));
    EXPECT_EQ(harness.latest.message, "The IBKR subscription set is invalid");
    harness.client->SetSymbols({});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateDisconnected));
    EXPECT_TRUE(harness.latest.quotes.empty());
    EXPECT_EQ(harness.script->Count("Connect"), 0u);
}

// throwOnConnect makes the scripted Connect throw, and the worker reports its failure and stays
// ended. A later list is answered in Error with the unavailable message, while its symbols still
// show.
TEST(IbkrClientTest, AWorkerFailureEndsTheWorker) {
    IbkrClientHarness harness;
    harness.script->throwOnConnect = true;
    harness.Start();
    harness.client->SetSymbols({"AAPL", "MSFT"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError, "The IBKR market data worker failed"));
    EXPECT_EQ(harness.latest.quotes.size(), 2u);
    harness.client->SetSymbols({"IBM"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError, "The IBKR market data worker is unavailable"));
    ASSERT_EQ(harness.latest.quotes.size(), 1u);
    EXPECT_EQ(harness.latest.quotes[0].symbol, "IBM");
}

TEST(IbkrClientTest, OnlyOneUsStockContractResolvesASymbol) {
    struct Case {
        const char* name;
        std::vector<broker::IbkrContract> contracts;
        const char* message;  // empty: resolves to conId 11
    };
    // In the first case only conId 11 is a USD stock whose symbol matches exactly. The ARCA row
    // repeats that conId and counts as the same contract, while conId 0, the lowercase symbol, the
    // option and the GBP listing are passed over. Two distinct US stock conIds, 11 and 15, call
    // for a primary exchange, and a list with no US stock finds nothing.
    const Case cases[] = {
        {"one among look-alikes",
         {{11, "XYZ", "STK", "NYSE", "USD"},
          {11, "XYZ", "STK", "ARCA", "USD"},
          {12, "XYZ", "STK", "LSE", "GBP"},
          {13, "XYZ", "OPT", "CBOE", "USD"},
          {14, "xyz", "STK", "NYSE", "USD"},
          {0, "XYZ", "STK", "NYSE", "USD"}},
         ""},
        {"two listings",
         {{11, "XYZ", "STK", "NYSE", "USD"}, {15, "XYZ", "STK", "PINK", "USD"}},
         "IBKR returned multiple stock contracts; a primary exchange is required for XYZ"},
        {"none", {{12, "XYZ", "STK", "LSE", "GBP"}}, "IBKR did not find a unique US stock contract for XYZ"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IbkrClientHarness harness;
        // AAPL resolves normally, so the session goes live in every case and only XYZ's message
        // differs.
        harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
        harness.symbols["XYZ"] = StandardSymbol("XYZ", 11);
        // Replaces the contract rows the script holds for XYZ with the case's rows.
        harness.symbols["XYZ"].contracts = test.contracts;
        harness.Start();
        harness.client->SetSymbols({"XYZ", "AAPL"});
        // The other symbol stays live whatever happens to this one.
        ASSERT_TRUE(harness.WaitForState(ConnectionStateLive, test.message));
        // An empty message marks the case that resolves.
        if (std::string(test.message).empty()) {
            for (const IbkrCall& call : harness.script->Calls()) {
                if (call.name == "RequestMarketData" && call.symbol == "XYZ") {
                    EXPECT_EQ(call.conId, 11);
                    EXPECT_EQ(call.exchange, "SMART");
                }
            }
        } else {
            // A symbol that fails keeps no values and logs one symbol_failed entry.
            EXPECT_FALSE(harness.Find("XYZ")->values[0].present);
            EXPECT_EQ(harness.sink->CountStage("symbol_failed"), 1u);
        }
    }
}

// Minute timestamps must be plain decimal digits: exponent form, a leading space and a negative
// value are refused and end the session in Error. An impossible daily date such as 20250231, or a
// daily bar whose high is below its low, does the same. With no completed daily bar left, only XYZ
// fails, and the session stays Live showing XYZ's message.
TEST(IbkrClientTest, HistoryEdges) {
    struct Case {
        const char* name;
        std::function<void(GatewaySymbol&)> change;
        broker::ConnectionState state;
        const char* message;
    };
    // Builds a change that rewrites the time string of the first minute bar.
    const auto minuteTime = [](std::string time) {
        return [time](GatewaySymbol& data) { data.minuteBars[0].time = time; };
    };
    const Case cases[] = {
        {"ten plain digits", minuteTime(std::to_string(SessionTime(4, 0))), ConnectionStateLive, ""},
        {"exponent form", minuteTime("1.7972e9"), ConnectionStateError,
         "IBKR returned an invalid minute-bar timestamp"},
        {"leading space", minuteTime(" 1797260400"), ConnectionStateError,
         "IBKR returned an invalid minute-bar timestamp"},
        {"negative", minuteTime("-60"), ConnectionStateError, "IBKR returned an invalid minute-bar timestamp"},
        {"bad daily date", [](GatewaySymbol& data) { data.dailyBars[1].time = "20250231"; }, ConnectionStateError,
         "IBKR returned an invalid daily-bar date"},
        {"daily high below low", [](GatewaySymbol& data) { data.dailyBars[2] = Bar("20260601", 100, 90, 100, 95); },
         ConnectionStateError, "IBKR returned invalid or unordered daily history"},
        {"no daily bar in the window",
         [](GatewaySymbol& data) {
             // Keeps only the first and fifth daily bars, leaving none that the client accepts as
             // completed daily history.
             data.dailyBars = {data.dailyBars[0], data.dailyBars[4]};
         },
         ConnectionStateLive, "IBKR returned no completed daily price history for XYZ"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IbkrClientHarness harness;
        harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
        harness.symbols["XYZ"] = StandardSymbol("XYZ", 2);
        // The change is made before Start, so the script serves the altered data from the first
        // request on.
        test.change(harness.symbols["XYZ"]);
        harness.Start();
        harness.client->SetSymbols({"AAPL", "XYZ"});
        ASSERT_TRUE(harness.WaitForState(test.state, test.message));
    }
}

// With endMinute false, the end of the minute history is held back. The daily history still lands,
// as PreviousClose shows, but the state stays Connecting and the minute-derived fields stay
// absent. When the end arrives, both fields appear and the session goes live.
TEST(IbkrClientTest, MinuteHistoryShowsOnlyOnceComplete) {
    IbkrClientHarness harness;
    harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
    harness.symbols["AAPL"].endMinute = false;
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    // Keeps the minute history request so that its id can end that history later.
    const IbkrCall minute = harness.script->WaitForCall("RequestHistoricalData");
    harness.Settle();
    ASSERT_TRUE(harness.WaitFor(
        [](const MarketDataSnapshot& snapshot) { return snapshot.quotes[0][QuoteField::PreviousClose].present; }));
    EXPECT_EQ(harness.latest.state, ConnectionStateConnecting);
    EXPECT_FALSE(harness.latest.quotes[0][QuoteField::PremarketHigh].present);
    EXPECT_FALSE(harness.latest.quotes[0][QuoteField::DailyOpen].present);

    harness.script->Queue([id = minute.id](auto& sink) { sink.OnHistoricalDataEnd(id); });
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    EXPECT_EQ(Value(harness.latest.quotes[0], QuoteField::PremarketHigh), 103);
    EXPECT_EQ(Value(harness.latest.quotes[0], QuoteField::DailyOpen), 104);
}

// Going from AAPL to MSFT and AAPL keeps the single connection. AAPL's market data and its
// kept-up-to-date minute history are each cancelled once. Contract details are requested three
// times: AAPL first, then MSFT and AAPL again for the new list.
TEST(IbkrClientTest, ANewListReusesTheConnection) {
    IbkrClientHarness harness;
    harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
    harness.symbols["MSFT"] = StandardSymbol("MSFT", 2);
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    harness.client->SetSymbols({"MSFT", "AAPL"});
    ASSERT_TRUE(harness.WaitFor([](const MarketDataSnapshot& snapshot) {
        return snapshot.state == ConnectionStateLive && snapshot.quotes.size() == 2;
    }));
    EXPECT_EQ(harness.latest.quotes[0].symbol, "MSFT");
    EXPECT_EQ(harness.script->Count("Connect"), 1u);
    EXPECT_EQ(harness.script->Count("CancelMarketData"), 1u);
    EXPECT_EQ(harness.script->Count("CancelHistoricalData"), 1u);  // the daily one had ended
    EXPECT_EQ(harness.script->Count("RequestContractDetails"), 3u);
}

TEST(IbkrClientTest, FillerMinuteBarsDoNotWidenTheSessionRanges) {
    IbkrClientHarness harness;
    GatewaySymbol data = StandardSymbol("AAPL", 1);
    const auto at = [](int hour, int minute) { return std::to_string(SessionTime(hour, minute)); };
    // No trade in these minutes: IB repeats a price with volume 0 and count 0.
    data.minuteBars.insert(data.minuteBars.begin() + 1, Bar(at(5, 0), 100, 150, 50, 100));
    // This 9:33 bar reaches 200 and 1, far outside the opening range.
    data.minuteBars.push_back(Bar(at(9, 33), 105, 200, 1, 105));
    // One volume-and-count pair per minute bar, in bar order. The two zero pairs fall on the
    // inserted bars, so every range matches the standard data.
    data.minuteActivity = {{10, 1}, {0, 0}, {10, 1}, {10, 1}, {10, 1}, {0, 0}};
    harness.symbols["AAPL"] = data;
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    const broker::Quote& quote = harness.latest.quotes[0];
    EXPECT_EQ(Value(quote, QuoteField::PremarketHigh), 103);
    EXPECT_EQ(Value(quote, QuoteField::PremarketLow), 99.5);
    EXPECT_EQ(Value(quote, QuoteField::OpeningRangeHigh), 106);
    EXPECT_EQ(Value(quote, QuoteField::OpeningRangeLow), 103.5);

    // A filler update is skipped as well; a traded one counts.
    const std::int32_t minuteId = harness.script->WaitForCall("RequestHistoricalData").id;
    // Each activity report goes through the extensions interface just before the bar it describes.
    // The bar with a 300 high follows {0, 0} and is skipped; the bar with a 103.5 high follows {5,
    // 2} and is applied.
    harness.script->Queue([minuteId, at](auto& sink) {
        auto& extensions = dynamic_cast<broker::IbkrTransportSinkExtensions&>(sink);
        extensions.OnHistoricalBarActivity(minuteId, {0, 0});
        sink.OnHistoricalDataUpdate(minuteId, Bar(at(9, 1), 100, 300, 100, 100));
        extensions.OnHistoricalBarActivity(minuteId, {5, 2});
        sink.OnHistoricalDataUpdate(minuteId, Bar(at(9, 2), 100, 103.5, 100, 100));
    });
    // The wait ends on the first change of PremarketHigh. Had the filler bar counted, the check
    // below would see 300 instead of 103.5.
    ASSERT_TRUE(harness.WaitFor([](const MarketDataSnapshot& snapshot) {
        return snapshot.quotes[0][QuoteField::PremarketHigh].AsDouble() != 103;
    }));
    EXPECT_EQ(harness.latest.quotes[0][QuoteField::PremarketHigh].AsDouble(), 103.5);
}

TEST(IbkrClientTest, AGatewayBelowVersion220IsFinal) {
    IbkrClientHarness harness;
    // A server version of 219 fails the connection before StartApi. The client disconnects and
    // stays in Error after a single Connect.
    harness.script->serverVersion = 219;
    harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError, "IB Gateway is too old to report share quantities"));
    harness.script->WaitForCall("Disconnect");
    EXPECT_EQ(harness.script->Count("StartApi"), 0u);
    EXPECT_EQ(harness.script->Count("Connect"), 1u);

    // A gateway that says it must be upgraded is no better, even after the session was live.
    IbkrClientHarness live;
    ASSERT_TRUE(live.StartLive({"AAPL"}));
    // The raised error surfaces as its number in the message, and the client disconnects without
    // trying a second Connect.
    live.script->RaiseError(-1, 503);
    ASSERT_TRUE(live.WaitForState(ConnectionStateError, "IBKR error 503"));
    live.script->WaitForCall("Disconnect");
    EXPECT_EQ(live.script->Count("Connect"), 1u);
}

// After New York midnight the next tick or minute bar starts the symbol over on the new day; it is not
// applied itself. Closing with it, the connection comes back through the reconnect.
TEST(IbkrClientTest, ANewYorkDateChangeStartsTheSymbolOver) {
    struct Case {
        const char* name;
        bool minuteBar;
        bool closing;
    };
    // minuteBar sends a next-day minute bar instead of a last-price tick. closing drops the
    // connection in the same queued step, before that event.
    const Case cases[] = {
        {"tick", false, false}, {"minute bar", true, false}, {"tick as the connection closes", false, true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IbkrClientHarness harness;
        // The new day's market data has no last price yet: an old or a dropped value would show.
        harness.script->responder = [inner = harness.script->responder](const IbkrCall& call,
                                                                        IbkrTransportScript& gateway) {
            // From the second market data request on, the script answers with only a market data
            // type and a 104 bid, so the new day can show a bid but no last price or high.
            if (call.name == "RequestMarketData" && gateway.Count("RequestMarketData") >= 2) {
                gateway.Queue([id = call.id](auto& sink) {
                    sink.OnMarketDataType(id, 1);
                    sink.OnTickPrice(id, 0, 104.0);
                });
                return;
            }
            inner(call, gateway);
        };
        ASSERT_TRUE(harness.StartLive({"AAPL"}));
        const IbkrCall first = harness.script->WaitForCall("RequestMarketData");
        const IbkrCall minute = harness.script->WaitForCall("RequestHistoricalData");

        // The injected clock moves one day ahead. The queued 777 values are the first events on
        // the new date and must never show.
        harness.clock->seconds = SessionNow + 86400;
        harness.script->Queue([&test, &script = *harness.script, first, minute](auto& sink) {
            if (test.closing) {
                script.DropConnection();
            }
            if (test.minuteBar) {
                sink.OnHistoricalDataUpdate(minute.id,
                                            Bar(std::to_string(SessionTime(9, 0) + 86400), 777, 777, 777, 777));
            } else {
                // Tick kind 2 is the last price.
                sink.OnTickPrice(first.id, 2, 777.0);
            }
        });
        // The symbol is subscribed again under a new, larger id.
        const IbkrCall second = harness.script->WaitForCall("RequestMarketData", 2);
        EXPECT_GT(second.id, first.id);
        ASSERT_TRUE(harness.WaitFor([](const MarketDataSnapshot& snapshot) {
            return snapshot.state == ConnectionStateLive && snapshot.quotes[0][QuoteField::Bid].AsDouble() == 104.0;
        }));
        const broker::Quote& quote = harness.latest.quotes[0];
        EXPECT_FALSE(quote[QuoteField::Last].present);
        EXPECT_FALSE(quote[QuoteField::High].present);
        EXPECT_FALSE(quote[QuoteField::PremarketHigh].present);  // the history's bars are of the day before
        // When the connection closes, it comes back as a second Connect, and nothing is cancelled
        // because the old subscription ended with it. Otherwise the old market data is cancelled
        // on the same connection.
        EXPECT_EQ(harness.script->Count("Connect"), test.closing ? 2u : 1u);
        EXPECT_EQ(harness.script->Count("CancelMarketData"), test.closing ? 0u : 1u);
        EXPECT_EQ(harness.sink->CountStage("error"), 0u);
    }
}

// The handshake belongs to the connection: a list emptied or refused meanwhile must not leave the next
// list waiting for a readiness that never comes again.
TEST(IbkrClientTest, AListChangedDuringTheHandshakeLetsTheNextOneGoLive) {
    struct Case {
        const char* name;
        std::vector<std::string> between;
        broker::ConnectionState state;
    };
    // Emptied ends Disconnected with no quotes. Refused duplicates end in Error with two quotes,
    // matching the size of the between list.
    const Case cases[] = {{"emptied", {}, ConnectionStateDisconnected},
                          {"refused", {std::string("AAPL"), std::string("AAPL")}, ConnectionStateError}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IbkrClientHarness harness;
        harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
        harness.symbols["MSFT"] = StandardSymbol("MSFT", 2);
        harness.script->responder = [&harness, &test, inner = harness.script->responder](const IbkrCall& call,
                                                                                         IbkrTransportScript& gateway) {
            // Only the first StartApi changes the list, and it does so from inside the script's
            // handling, so the handshake is still unfinished when the list changes.
            if (call.name == "StartApi" && gateway.Count("StartApi") == 1) {
                // The user changes the list before the gateway confirms readiness.
                harness.client->SetSymbols(test.between);
            }
            inner(call, gateway);
        };
        harness.Start();
        harness.client->SetSymbols({"AAPL"});
        harness.script->WaitForCall("StartApi");
        ASSERT_TRUE(harness.WaitFor([&](const MarketDataSnapshot& snapshot) {
            return snapshot.state == test.state && snapshot.quotes.size() == test.between.size();
        }));
        harness.Settle();
        // The next list must go live on the same connection: one Connect across all three lists.
        harness.client->SetSymbols({"MSFT"});
        ASSERT_TRUE(harness.WaitFor([](const MarketDataSnapshot& snapshot) {
            return snapshot.state == ConnectionStateLive && snapshot.quotes.size() == 1 &&
                   snapshot.quotes[0].symbol == "MSFT";
        }));
        EXPECT_EQ(harness.script->Count("Connect"), 1u);
    }
}

// Ids are never reused: once the range is used up, the session ends, and so does every later one.
TEST(IbkrClientTest, TheRequestIdRangeRunsOut) {
    // One below the largest value an int32_t can hold.
    constexpr std::int32_t Largest = 0x7FFFFFFE;
    IbkrClientHarness harness;
    harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
    harness.symbols["MSFT"] = StandardSymbol("MSFT", 2);
    // Enough for the contract, the market data and the minute history; not for the daily history.
    harness.dependencies.firstRequestId = Largest - 2;
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError, "The IBKR request ID range is exhausted"));
    std::int32_t largest = 0;
    for (const IbkrCall& call : harness.script->Calls()) {
        // RequestMarketDataType is skipped because it carries id 1, not an id from the range.
        if (call.name.starts_with("Request") && call.name != "RequestMarketDataType") {
            EXPECT_GE(call.id, Largest - 2) << call.name;
            largest = std::max(largest, call.id);
        }
    }
    EXPECT_EQ(largest, Largest);
    // The market data already opened is cancelled when the session ends.
    EXPECT_EQ(harness.script->Count("CancelMarketData"), 1u);

    // A later list is refused with the same message and resolves nothing, so contract details
    // stays at one call.
    harness.client->SetSymbols({"MSFT"});
    ASSERT_TRUE(harness.WaitFor([](const MarketDataSnapshot& snapshot) {
        return snapshot.state == ConnectionStateError && snapshot.quotes.size() == 1 &&
               snapshot.quotes[0].symbol == "MSFT";
    }));
    EXPECT_EQ(harness.latest.message, "The IBKR request ID range is exhausted");
    EXPECT_EQ(harness.script->Count("RequestContractDetails"), 1u);
}

}  // namespace
}  // namespace vantora::test
