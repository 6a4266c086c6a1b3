/*
 * Checks how the IBKR client retries connections. The cases are a lost live session, failing first
 * connects, handshakes that are refused or dropped, sessions lost before going live, and Stop or a
 * new list during a back-off wait. Each test sets the harness back-off, scripts the gateway's
 * refusals, drops or errors, and watches the published snapshots, the logged stages and the
 * recorded Connect calls with their times. While a retry waits, snapshots stay Connecting with a
 * message and a retryAt time, and retryAt is cleared once the new session is live.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "broker/ibkr/IbkrClientHarness.h"
#include "support/WaitFor.h"

namespace vantora::test {
namespace {

using broker::ConnectionStateConnecting;
using broker::ConnectionStateError;
using broker::ConnectionStateLive;

// The message a snapshot carries while a dropped live session waits to reconnect.
constexpr const char* Reconnecting = "Reconnecting to IB Gateway after a connection interruption";

// Finds the largest id among the first firstCalls recorded calls. Only names that begin with
// Request count, and RequestMarketDataType is skipped. Returns 0 when no call qualifies.
std::int32_t LargestRequestId(IbkrTransportScript& script, std::size_t firstCalls) {
    std::int32_t largest = 0;
    const auto calls = script.Calls();
    for (std::size_t i = 0; i < firstCalls && i < calls.size(); ++i) {
        if (calls[i].name.rfind("Request", 0) == 0 && calls[i].name != "RequestMarketDataType") {
            largest = std::max(largest, calls[i].id);
        }
    }
    return largest;
}

TEST(IbkrReconnectTest, ALostConnectionComesBackWithFreshRequestIds) {
    struct Case {
        const char* name;
        std::function<void(IbkrTransportScript&)> lose;
    };
    // Each case either closes the socket or raises the error code its name stands for, on id -1.
    const Case cases[] = {
        {"closed", [](IbkrTransportScript& gateway) { gateway.DropConnection(); }},
        {"socket error", [](IbkrTransportScript& gateway) { gateway.RaiseError(-1, 509); }},
        {"request on a closed socket", [](IbkrTransportScript& gateway) { gateway.RaiseError(-1, 504); }},
        {"socket port reset", [](IbkrTransportScript& gateway) { gateway.RaiseError(-1, 1300); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IbkrClientHarness harness;
        // Long enough for the wait to be seen on a loaded machine.
        harness.dependencies.backoff.firstDelay = std::chrono::milliseconds(200);
        harness.dependencies.backoff.largestDelay = std::chrono::milliseconds(200);
        ASSERT_TRUE(harness.StartLive({"AAPL"}));
        // The calls made so far belong to the first session, and their largest id is the bar that
        // every later request must pass.
        const std::size_t callsBefore = harness.script->Calls().size();
        const std::int32_t largestBefore = LargestRequestId(*harness.script, callsBefore);

        test.lose(*harness.script);
        ASSERT_TRUE(harness.WaitForState(ConnectionStateConnecting, Reconnecting));
        // retryAt converts to bool here and is true when a time is set.
        EXPECT_TRUE(harness.latest.retryAt) << "the wait names when the next try starts";
        ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
        EXPECT_FALSE(harness.latest.retryAt);
        EXPECT_EQ(harness.script->Count("Connect"), 2u);
        EXPECT_EQ(harness.sink->CountStage("automatic_reconnect_started"), 1u);
        const auto calls = harness.script->Calls();
        // Every request of the new session gets an id above any id used before the loss.
        for (std::size_t i = callsBefore; i < calls.size(); ++i) {
            if (calls[i].name == "RequestContractDetails" || calls[i].name == "RequestMarketData" ||
                calls[i].name == "RequestHistoricalData") {
                EXPECT_GT(calls[i].id, largestBefore) << calls[i].name;
            }
        }

        // Live again, so a second loss is retried too.
        test.lose(*harness.script);
        ASSERT_TRUE(harness.WaitForState(ConnectionStateConnecting, Reconnecting));
        ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
        EXPECT_EQ(harness.script->Count("Connect"), 3u);
    }
}

// The gateway may start after the program: however the first connect fails, it is tried again with
// the shared back-off, showing why and when the next try starts, until the gateway is there.
TEST(IbkrReconnectTest, AFirstConnectThatFailsIsTriedUntilTheGatewayIsThere) {
    using namespace std::chrono_literals;
    const std::string refused = "Connecting to IB Gateway failed with system error 111 (connection refused)";
    const std::string timedOut = "Connecting to IB Gateway failed with system error 110 (connection timed out)";
    // Fails the handshake of the first three connects.
    const auto failHandshakes = [](std::function<void(IbkrTransportScript&)> fail) {
        return [fail](IbkrClientHarness& harness) {
            auto inner = harness.script->responder;
            harness.script->responder = [inner, fail](const IbkrCall& call, IbkrTransportScript& gateway) {
                // Counting Connect rather than StartApi lets the fourth connect's handshake reach
                // the normal responder.
                if (call.name == "StartApi" && gateway.Count("Connect") <= 3) {
                    fail(gateway);
                    return;
                }
                inner(call, gateway);
            };
        };
    };
    struct Case {
        const char* name;
        std::function<void(IbkrClientHarness&)> arrange;
        std::string shown;
    };
    const Case cases[] = {
        {"refused, in the system's words",
         [&](IbkrClientHarness& harness) {
             // Three refusals are queued, so the fourth connect goes through.
             harness.script->connectResults = {false, false, false};
             // The refusal text is shown as given; the case without one shows the generic text.
             harness.script->refusal = refused;
         },
         refused},
        {"refused without a reason",
         [](IbkrClientHarness& harness) {
             harness.script->connectResults = {false, false, false};
         },
         "Connecting to IB Gateway failed"},
        {"handshake dropped", failHandshakes([](IbkrTransportScript& gateway) { gateway.DropConnection(); }),
         "Connecting to IB Gateway failed"},
        {"handshake timed out",
         failHandshakes([&](IbkrTransportScript& gateway) { gateway.RaiseError(-1, 502, timedOut); }), timedOut},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IbkrClientHarness harness;
        harness.dependencies.backoff.firstDelay = 100ms;
        harness.dependencies.backoff.largestDelay = 400ms;
        harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
        test.arrange(harness);
        harness.Start();
        harness.client->SetSymbols({"AAPL"});
        bool waitShown = false;
        // Any Error snapshot fails the case. Every Connecting snapshot with a message must carry
        // the case's text, and at least one must also have retryAt set.
        ASSERT_TRUE(harness.WaitFor([&](const broker::MarketDataSnapshot& snapshot) {
            EXPECT_NE(snapshot.state, ConnectionStateError) << snapshot.message;
            if (snapshot.state == ConnectionStateConnecting && !snapshot.message.empty()) {
                EXPECT_EQ(snapshot.message, test.shown);
                waitShown = waitShown || snapshot.retryAt.has_value();
            }
            return snapshot.state == ConnectionStateLive;
        }));
        EXPECT_TRUE(waitShown) << "the wait names when the next try starts";
        EXPECT_FALSE(harness.latest.retryAt);
        EXPECT_EQ(harness.sink->CountStage("connection_failed"), 3u);

        // Each try waits at least half of a delay that doubles from the first.
        std::vector<std::chrono::steady_clock::time_point> connects;
        for (const IbkrCall& call : harness.script->Calls()) {
            if (call.name == "Connect") {
                connects.push_back(call.at);
            }
        }
        ASSERT_EQ(connects.size(), 4u);
        // With a 100 ms first delay doubling up to the 400 ms cap, the waits are 100, 200 and 400
        // ms, and half of each gives the 50, 100 and 200 ms floors.
        EXPECT_GE(connects[1] - connects[0], 50ms);
        EXPECT_GE(connects[2] - connects[1], 100ms);
        EXPECT_GE(connects[3] - connects[2], 200ms);
    }
}

// Once the API is ready, a loss before the first live state is not a connect that failed: it ends
// the session.
TEST(IbkrReconnectTest, ASessionThatWasNeverLiveDoesNotReconnect) {
    IbkrClientHarness harness;
    harness.symbols["MSFT"] = StandardSymbol("MSFT", 2);
    // With endDaily false the daily history stays open, so the session cannot go live before the
    // drop.
    harness.symbols["MSFT"].endDaily = false;
    harness.Start();
    harness.client->SetSymbols({"MSFT"});
    // The drop waits for the second history request, which comes after the API is ready.
    harness.script->WaitForCall("RequestHistoricalData", 2);
    harness.script->DropConnection();
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError, "Connection to IB Gateway closed"));
    EXPECT_FALSE(harness.latest.retryAt);
    EXPECT_EQ(harness.script->Count("Connect"), 1u);
}

TEST(IbkrReconnectTest, AGatewayThatIsNotThereYetIsTriedAgain) {
    IbkrClientHarness harness;
    // Waits long enough for every one of them to be seen.
    harness.dependencies.backoff.firstDelay = std::chrono::milliseconds(200);
    harness.dependencies.backoff.largestDelay = std::chrono::milliseconds(200);
    ASSERT_TRUE(harness.StartLive({"AAPL"}));

    // The gateway restarts and refuses three connects before it is back; each refusal waits in the
    // connecting state with its text and the next try's time.
    harness.script->SetConnectResults({false, false, false});
    harness.script->DropConnection();
    std::size_t refusalsShown = 0;
    std::optional<std::chrono::steady_clock::time_point> lastRetry;
    ASSERT_TRUE(harness.WaitFor([&](const broker::MarketDataSnapshot& snapshot) {
        EXPECT_NE(snapshot.state, ConnectionStateError) << snapshot.message;
        // A refusal is counted once per new retryAt, since the same wait may be published more
        // than once.
        if (snapshot.state == ConnectionStateConnecting && snapshot.message == "Connecting to IB Gateway failed" &&
            snapshot.retryAt && snapshot.retryAt != lastRetry) {
            ++refusalsShown;
            lastRetry = snapshot.retryAt;
        }
        return snapshot.state == ConnectionStateLive;
    }));
    EXPECT_EQ(refusalsShown, 3u);
    // One connect for the first session, three refused ones, and one that succeeds.
    EXPECT_EQ(harness.script->Count("Connect"), 5u);
    EXPECT_EQ(harness.sink->CountStage("error"), 0u);
}

TEST(IbkrReconnectTest, AClientIdInUseIsFinalAfterAFewTries) {
    IbkrClientHarness harness;
    harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
    auto inner = harness.script->responder;
    // Every StartApi gets error 326 and then a close, so no handshake ever completes.
    harness.script->responder = [inner](const IbkrCall& call, IbkrTransportScript& gateway) {
        if (call.name == "StartApi") {
            // The gateway reports the error, then closes: the error must not be lost behind the close.
            gateway.RaiseError(-1, 326);
            gateway.DropConnection();
            return;
        }
        inner(call, gateway);
    };
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    // While it is tried again, the text is the conflict's: there was no interruption.
    bool interruptionShown = false;
    ASSERT_TRUE(harness.WaitFor([&](const broker::MarketDataSnapshot& snapshot) {
        interruptionShown = interruptionShown || snapshot.message == Reconnecting;
        return snapshot.state == ConnectionStateError;
    }));
    EXPECT_EQ(harness.latest.message, "IBKR error 326");
    EXPECT_FALSE(interruptionShown);
    // Three connects, after which the error is final.
    EXPECT_EQ(harness.script->Count("Connect"), 3u);
}

// A reconnect, and a gateway away for a while, keep the last values and trading status on screen,
// in the connecting state with its text, until the new session is live.
TEST(IbkrReconnectTest, TheLastValuesStayUntilTheNewSessionIsLive) {
    IbkrClientHarness harness;
    ASSERT_TRUE(harness.StartLive({"AAPL"}));
    harness.script->Queue(
        [id = harness.script->WaitForCall("RequestMarketData").id](auto& sink) { sink.OnTickHalted(id, 1); });
    ASSERT_TRUE(harness.WaitFor([](const broker::MarketDataSnapshot& snapshot) {
        return snapshot.quotes[0].status == broker::TradingStatusHalted;
    }));

    // Two refusals after the drop, so the session is back on the fourth Connect.
    harness.script->SetConnectResults({false, false});
    harness.script->DropConnection();
    std::size_t waiting = 0;
    std::vector<std::string> faults;
    // Every snapshot before Live must be Connecting with one of the two waiting texts, and must
    // still hold last 105.5, the previous close and the halted status.
    ASSERT_TRUE(harness.WaitFor([&](const broker::MarketDataSnapshot& snapshot) {
        if (snapshot.state == ConnectionStateLive) {
            return true;
        }
        ++waiting;
        const broker::Quote& quote = snapshot.quotes.at(0);
        // A refused connect shows its own text while its retry waits.
        const bool waitingText =
            snapshot.message == Reconnecting || snapshot.message == "Connecting to IB Gateway failed";
        if (snapshot.state != ConnectionStateConnecting || !waitingText ||
            quote[broker::QuoteField::Last].AsDouble() != 105.5 || !quote[broker::QuoteField::Last].present ||
            !quote[broker::QuoteField::PreviousClose].present || quote.status != broker::TradingStatusHalted) {
            faults.push_back(std::to_string(snapshot.state) + " '" + snapshot.message + "'");
        }
        return false;
    }));
    EXPECT_GT(waiting, 0u);
    // faults.front() is evaluated only if the expectation fails, and that only happens when the
    // vector holds an entry.
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(harness.script->Count("Connect"), 4u);
    // Going live clears the waiting text.
    EXPECT_EQ(harness.latest.message, "");
}

TEST(IbkrReconnectTest, StopCutsAWaitingReconnectShort) {
    IbkrClientHarness harness;
    // Ten minutes is far beyond any wait in this test, so a prompt Connect cannot have come from
    // the back-off.
    harness.dependencies.backoff.firstDelay = std::chrono::minutes(10);
    harness.dependencies.backoff.largestDelay = std::chrono::minutes(10);
    harness.symbols["AAPL"] = StandardSymbol("AAPL", 1);
    harness.symbols["MSFT"] = StandardSymbol("MSFT", 2);
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));
    harness.script->DropConnection();
    ASSERT_TRUE(harness.WaitForState(ConnectionStateConnecting, Reconnecting));

    // A new list does not wait for the back-off either.
    harness.client->SetSymbols({"AAPL", "MSFT"});
    // The second Connect comes at once for the new list, not after the ten-minute wait.
    harness.script->WaitForCall("Connect", 2);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive));

    harness.script->DropConnection();
    ASSERT_TRUE(harness.WaitForState(ConnectionStateConnecting, Reconnecting));
    const auto started = std::chrono::steady_clock::now();
    // Stop must return within PromptReturn and must not lead to a third Connect.
    harness.client->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, vantora::test::PromptReturn) << "not the back-off";
    EXPECT_EQ(harness.script->Count("Connect"), 2u);
}

}  // namespace
}  // namespace vantora::test
