/*
 * Runs IbkrMarketDataClient against the scripted gateway of IbkrClientHarness and checks how
 * gateway errors and notices reach the snapshot state, its message, the quotes and the diagnostic
 * log. Each test fills the harness symbol table, often setting one symbol's error fields, before
 * Start, then sets the symbol list and waits on snapshots. Many tests also check that only one
 * Connect was made, so per-symbol errors and link notices are handled without reconnecting.
 * Covered are per-symbol failures, retries of daily histories failing with 162, errors for ids
 * without an open request, link and farm codes, and a cap on open history requests.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include "broker/ibkr/IbkrClientHarness.h"

namespace vantora::test {
namespace {

using broker::ConnectionStateConnecting;
using broker::ConnectionStateError;
using broker::ConnectionStateLive;
using broker::MarketDataSnapshot;
using broker::QuoteField;
using diagnostics::DiagnosticLevel;

// Each case breaks only BAD, by a contract error, a market data error or a market data type of 3;
// the session still goes live with both quotes and a message naming BAD, and the 10090 case goes
// live with an empty message.
TEST(IbkrClientErrorTest, AnErrorForOneSymbolLeavesTheOthersLive) {
    struct Case {
        const char* name;
        std::function<void(GatewaySymbol&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"no security definition", [](GatewaySymbol& data) { data.contractError = 200; }, "IBKR error 200 for BAD"},
        {"not subscribed", [](GatewaySymbol& data) { data.marketDataError = 354; }, "IBKR error 354 for BAD"},
        {"no permission", [](GatewaySymbol& data) { data.marketDataError = 10089; }, "IBKR error 10089 for BAD"},
        {"delayed data only", [](GatewaySymbol& data) { data.marketDataType = 3; },
         "IBKR did not provide live market data for BAD"},
        {"partly subscribed is a warning", [](GatewaySymbol& data) { data.marketDataError = 10090; }, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IbkrClientHarness harness;
        harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
        harness.symbols["BAD"] = StandardSymbol("BAD", 2);
        test.change(harness.symbols["BAD"]);
        // For the warning case the error field is cleared again and the responder is wrapped
        // instead, so the gateway sends 10090 and then the normal ticks for BAD.
        if (std::string(test.message).empty()) {
            // The warning comes first; the data follows as usual.
            harness.symbols["BAD"].marketDataError = 0;
            // inner copies the harness responder before this assignment replaces it; capturing it
            // by value keeps the new responder from calling itself.
            harness.script->responder = [&harness, inner = harness.script->responder](const IbkrCall& call,
                                                                                      IbkrTransportScript& gateway) {
                if (call.name == "RequestMarketData" && call.symbol == "BAD") {
                    gateway.Queue([id = call.id](auto& sink) { sink.OnError(id, 10090, {}); });
                }
                inner(call, gateway);
            };
        }
        harness.Start();
        harness.client->SetSymbols({"BAD", "AAPL"});
        // A message of "" demands an empty snapshot message, unlike the default "*".
        ASSERT_TRUE(harness.WaitForState(ConnectionStateLive, test.message));
        EXPECT_EQ(harness.latest.quotes.size(), 2u);
        EXPECT_EQ(harness.script->Count("Connect"), 1u);
    }
}

// With BAD as the only symbol, its contract error leaves nothing live and the state becomes Error
// with the same message.
TEST(IbkrClientErrorTest, WhenEverySymbolFailsTheSessionShowsTheError) {
    IbkrClientHarness harness;
    harness.symbols["BAD"] = StandardSymbol("BAD", 2);
    harness.symbols["BAD"].contractError = 200;
    harness.Start();
    harness.client->SetSymbols({"BAD"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError, "IBKR error 200 for BAD"));
}

// IB answers 162 for a paced history, but also when it has no data or no permission for one.
TEST(IbkrClientErrorTest, OnlyAPacedHistoryIsAskedForAgain) {
    // Only the pacing text leads to a second daily request, an empty message and one history_paced
    // log stage; the other texts, and an empty one, make a single request and a message carrying
    // the code, the symbol and any text after a colon.
    constexpr const char* Hmds = "Historical Market Data Service error message:";
    struct Case {
        std::string text;
        std::size_t dailyRequests;
        std::string message;
    };
    const Case cases[] = {
        {std::string(Hmds) + "Historical data request pacing violation", 2, ""},
        {std::string(Hmds) + "HMDS query returned no data: XYZ@SMART Trades", 1,
         std::string("IBKR error 162 for XYZ: ") + Hmds + "HMDS query returned no data: XYZ@SMART Trades"},
        {std::string(Hmds) + "No market data permissions for NYSE STK", 1,
         std::string("IBKR error 162 for XYZ: ") + Hmds + "No market data permissions for NYSE STK"},
        {"", 1, "IBKR error 162 for XYZ"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        IbkrClientHarness harness;
        harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
        harness.symbols["XYZ"] = StandardSymbol("XYZ", 2);
        harness.symbols["XYZ"].dailyError = 162;
        harness.symbols["XYZ"].dailyErrorText = test.text;
        harness.Start();
        harness.client->SetSymbols({"XYZ", "AAPL"});
        ASSERT_TRUE(harness.WaitForState(ConnectionStateLive, test.message));
        // Adds one per call that is the daily history request for XYZ; the bool converts to 0 or
        // 1.
        std::size_t dailyRequests = 0;
        for (const IbkrCall& call : harness.script->Calls()) {
            dailyRequests +=
                call.name == "RequestHistoricalData" && call.symbol == "XYZ" && call.history.barSizeSetting == "1 day";
        }
        EXPECT_EQ(dailyRequests, test.dailyRequests);
        EXPECT_EQ(harness.sink->CountStage("history_paced"), test.message.empty() ? 1u : 0u);
        // A history the gateway will not give costs only the fields it feeds.
        const broker::Quote& xyz = *harness.Find("XYZ");
        // XYZ keeps Last and PremarketHigh in every case, while PreviousClose appears only when
        // the retried daily history succeeded; AAPL's previous close stays 125 throughout.
        EXPECT_EQ(xyz[QuoteField::Last].AsDouble(), 105.5);
        EXPECT_EQ(xyz[QuoteField::PreviousClose].present, test.message.empty());
        EXPECT_EQ(xyz[QuoteField::PremarketHigh].AsDouble(), 103);
        EXPECT_EQ(harness.Find("AAPL")->operator[](QuoteField::PreviousClose).AsDouble(), 125);
        EXPECT_EQ(harness.script->Count("Connect"), 1u);
    }
}

// While a history is paced, the values that arrived show, and the text says what is awaited.
TEST(IbkrClientErrorTest, APacedHistoryLeavesTheLiveValuesShowing) {
    // dailyErrorEveryTime makes every daily request for XYZ fail with the pacing text, so the
    // client stays Connecting with a waiting message. The predicate waits until AAPL has
    // PreviousClose and XYZ has Ask and PremarketHigh; quotes follow the SetSymbols order, so
    // index 0 is AAPL and 1 is XYZ.
    IbkrClientHarness harness;
    harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
    harness.symbols["XYZ"] = StandardSymbol("XYZ", 2);
    harness.symbols["XYZ"].dailyError = 162;
    harness.symbols["XYZ"].dailyErrorText = "Historical data request pacing violation";
    harness.symbols["XYZ"].dailyErrorEveryTime = true;
    harness.Start();
    harness.client->SetSymbols({"AAPL", "XYZ"});
    ASSERT_TRUE(harness.WaitFor([](const MarketDataSnapshot& snapshot) {
        return snapshot.message == "Waiting for the daily history of XYZ: IB Gateway paced the request" &&
               snapshot.quotes[0][QuoteField::PreviousClose].present && snapshot.quotes[1][QuoteField::Ask].present &&
               snapshot.quotes[1][QuoteField::PremarketHigh].present;
    }));
    EXPECT_EQ(harness.latest.state, ConnectionStateConnecting);
    EXPECT_FALSE(harness.latest.quotes[1][QuoteField::PreviousClose].present);
    EXPECT_FALSE(harness.latest.quotes[1][QuoteField::FiftyTwoWeekHigh].present);
}

// Error 200 for id 9999, which has no open request, and for id -1 only logs a warning "IBKR error
// 200"; Settle makes sure both were handled before the snapshot is checked.
TEST(IbkrClientErrorTest, ErrorsWithoutAnOpenRequestOnlyLog) {
    IbkrClientHarness harness;
    ASSERT_TRUE(harness.StartLive({"AAPL"}));
    const std::uint64_t version = harness.latest.version;
    harness.script->RaiseError(9999, 200);  // not an open request
    harness.script->RaiseError(-1, 200);
    harness.Settle();
    MarketDataSnapshot ignored;
    // The test expects TryGetSnapshot to find nothing newer than the version read before the
    // errors.
    EXPECT_FALSE(harness.client->TryGetSnapshot(version, ignored));
    bool logged = false;
    for (const RecordedEntry& entry : harness.sink->Entries()) {
        logged = logged || (entry.stage == "broker_message" && entry.message == "IBKR error 200" &&
                            entry.level == DiagnosticLevel::Warning);
    }
    EXPECT_TRUE(logged);
}

// Walks the state through notices: 2103 gives Connecting, 2104 Live, 1100 Connecting with the
// interruption message and 1102 Live again, with 2103 also logged as a warning.
TEST(IbkrClientErrorTest, FarmAndLinkNoticesMoveTheState) {
    IbkrClientHarness harness;
    ASSERT_TRUE(harness.StartLive({"AAPL"}));

    harness.script->RaiseError(-1, 2103);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateConnecting));
    harness.script->RaiseError(-1, 2104);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    harness.script->RaiseError(-1, 1100);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateConnecting, "Connection to IB Gateway was interrupted"));
    // Ticks still come while the link is down; the text stays as long as its state.
    harness.script->Queue(
        [id = harness.script->WaitForCall("RequestMarketData").id](auto& sink) { sink.OnTickPrice(id, 0, 101.0); });
    ASSERT_TRUE(harness.WaitFor(
        [](const MarketDataSnapshot& snapshot) { return snapshot.quotes[0][QuoteField::Bid].AsDouble() == 101.0; }));
    EXPECT_EQ(harness.latest.state, ConnectionStateConnecting);
    EXPECT_EQ(harness.latest.message, "Connection to IB Gateway was interrupted");
    harness.script->RaiseError(-1, 1102);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));

    // Restored without its subscriptions: everything is asked for again under new ids.
    const IbkrCall before = harness.script->WaitForCall("RequestMarketData");
    harness.script->RaiseError(-1, 1100);
    harness.script->RaiseError(-1, 1101);
    const IbkrCall after = harness.script->WaitForCall("RequestMarketData", 2);
    EXPECT_GT(after.id, before.id);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    EXPECT_EQ(harness.script->Count("Connect"), 1u);

    bool warned = false;
    for (const RecordedEntry& entry : harness.sink->Entries()) {
        warned = warned || (entry.message == "IBKR status 2103" && entry.level == DiagnosticLevel::Warning);
    }
    EXPECT_TRUE(warned);
}

// endDaily is false, so no daily history ends on its own. The 30 symbols lead to 60 history
// requests in all, yet after settling only 50 were sent, alongside all 30 market data requests.
TEST(IbkrClientErrorTest, NoMoreThanFiftyHistoriesOpenAtOnce) {
    IbkrClientHarness harness;
    std::vector<std::string> list;
    for (int i = 0; i < 30; ++i) {
        const std::string symbol = "S" + std::to_string(i);
        list.push_back(symbol);
        harness.symbols[symbol] = StandardSymbol(symbol, 100 + i);
        harness.symbols[symbol].endDaily = false;
    }
    harness.Start();
    harness.client->SetSymbols(list);
    harness.script->WaitForCall("RequestHistoricalData", 50);
    harness.Settle();
    EXPECT_EQ(harness.script->Count("RequestHistoricalData"), 50u);
    EXPECT_EQ(harness.script->Count("RequestMarketData"), 30u);

    // Each finished daily history frees a slot for one that waited.
    std::vector<std::int32_t> dailyIds;
    for (const IbkrCall& call : harness.script->Calls()) {
        if (call.name == "RequestHistoricalData" && call.history.barSizeSetting == "1 day") {
            dailyIds.push_back(call.id);
        }
    }
    // Ending every daily request of the first 50 lets the held ones go out; of the 10 new
    // requests, 5 are daily, and ending them lets the client go live.
    harness.script->Queue([dailyIds](auto& sink) {
        for (const std::int32_t id : dailyIds) {
            sink.OnHistoricalDataEnd(id);
        }
    });
    harness.script->WaitForCall("RequestHistoricalData", 60);
    harness.Settle();
    EXPECT_EQ(harness.script->Count("RequestHistoricalData"), 60u);
    std::vector<std::int32_t> lateIds;
    for (const IbkrCall& call : harness.script->Calls()) {
        if (call.name == "RequestHistoricalData" && call.history.barSizeSetting == "1 day" &&
            std::find(dailyIds.begin(), dailyIds.end(), call.id) == dailyIds.end()) {
            lateIds.push_back(call.id);
        }
    }
    EXPECT_EQ(lateIds.size(), 5u);
    harness.script->Queue([lateIds](auto& sink) {
        for (const std::int32_t id : lateIds) {
            sink.OnHistoricalDataEnd(id);
        }
    });
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
}

}  // namespace
}  // namespace vantora::test
