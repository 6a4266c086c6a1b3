/*
 * IbkrClientHarness pairs an IbkrMarketDataClient with a ScriptedIbkrTransport whose responder
 * answers each recorded call from the symbols table through Answer. Tests fill symbols, call Start
 * or StartLive, then poll with WaitFor or WaitForState, after which latest holds the last snapshot
 * seen. The script, clock and recording sink are shared pointers given to the client and its
 * transport, so tests can queue gateway events, read calls and inspect log entries while the
 * client runs. Settle queues a marker notice and waits for its log entry to know that earlier
 * queued events were handled.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broker/ibkr/IbkrMarketDataClient.h"
#include "broker/ibkr/ScriptedIbkrTransport.h"
#include "support/IbkrGatewayFixture.h"
#include "support/RecordingSink.h"
#include "support/SnapshotPolling.h"

namespace vantora::test {

// A client on a scripted transport whose gateway answers from a table of symbols.
class IbkrClientHarness {
public:
    IbkrClientHarness() {
        // Captures the shared script by value, so each transport the client creates answers
        // through the same script the test drives.
        dependencies.transportFactory = [script = script](broker::IbkrMarketDataTransportSink& sink) {
            return std::make_unique<ScriptedIbkrTransport>(sink, script);
        };
        dependencies.clock = clock;
        // Backoff runs from 10 ms up to 40 ms and the pause for an identical history is 50 ms, all
        // short next to the 10 s default wait.
        dependencies.backoff.firstDelay = std::chrono::milliseconds(10);
        dependencies.backoff.largestDelay = std::chrono::milliseconds(40);
        dependencies.identicalHistoryPause = std::chrono::milliseconds(50);
        // The responder captures this, so the harness must stay at one address while the client
        // runs.
        script->responder = [this](const IbkrCall& call, IbkrTransportScript& gateway) { Answer(call, gateway); };
    }

    // Uses dependencies as set in the constructor; symbols must already be filled, since the
    // worker reads it.
    void Start(broker::IbkrConnectionSettings settings = {"127.0.0.1", 4002, 7}) {
        client = std::make_unique<broker::IbkrMarketDataClient>(settings, sink, dependencies);
    }

    bool WaitFor(const std::function<bool(const broker::MarketDataSnapshot&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // latest is passed to PollSnapshots, and tests read it after a wait as the last snapshot
        // seen.
        return PollSnapshots(*client, latest, predicate, timeout);
    }
    // Starts on the standard data for every symbol of the list and waits for it to go live.
    bool StartLive(const std::vector<std::string>& list) {
        // conId follows the position in the list, starting at 1, and advances for symbols already
        // present too, so those keep their own entry and the rest get the number of their
        // position.
        std::int32_t conId = 1;
        for (const std::string& symbol : list) {
            if (!symbols.contains(symbol)) {
                symbols[symbol] = StandardSymbol(symbol, conId);
            }
            ++conId;
        }
        Start();
        client->SetSymbols(list);
        return WaitForState(broker::ConnectionStateLive);
    }
    // "*" accepts any message; any other value, the empty string included, must equal the snapshot
    // message.
    bool WaitForState(broker::ConnectionState state, std::string message = "*") {
        return WaitFor([&](const broker::MarketDataSnapshot& snapshot) {
            return snapshot.state == state && (message == "*" || snapshot.message == message);
        });
    }

    // Waits until the worker has handled everything queued before this point.
    void Settle() {
        // The 2107 notice on id -1 is queued after everything the test queued and is logged as one
        // more broker_message stage, so seeing the count rise means the earlier events were
        // handled. ASSERT_TRUE fails the test and returns from Settle on timeout.
        const std::size_t seen = sink->CountStage("broker_message");
        script->Queue([](auto& gateway) { gateway.OnError(-1, 2107, {}); });
        ASSERT_TRUE(sink->WaitForStage("broker_message", seen + 1));
    }

    // The result points into latest.quotes and is only valid until the next wait replaces latest;
    // it is null when the symbol is absent.
    const broker::Quote* Find(const std::string& symbol) const {
        for (const broker::Quote& quote : latest.quotes) {
            if (quote.symbol == symbol) {
                return &quote;
            }
        }
        return nullptr;
    }

    std::shared_ptr<IbkrTransportScript> script = std::make_shared<IbkrTransportScript>();
    std::shared_ptr<SettableIbkrClock> clock = std::make_shared<SettableIbkrClock>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    broker::IbkrMarketDataClientDependencies dependencies;
    // Read on the worker: fill it before Start.
    std::map<std::string, GatewaySymbol> symbols;
    // Declared after symbols, so the client is destroyed before the table its worker reads.
    std::unique_ptr<broker::IbkrMarketDataClient> client;
    broker::MarketDataSnapshot latest;

private:
    void Answer(const IbkrCall& call, IbkrTransportScript& gateway);
};

// A symbol missing from the table gets an empty contract details reply and no answer to any other
// call.
inline void IbkrClientHarness::Answer(const IbkrCall& call, IbkrTransportScript& gateway) {
    const auto found = symbols.find(call.symbol);
    if (found == symbols.end()) {
        if (call.name == "RequestContractDetails") {
            gateway.Queue([id = call.id](auto& sink) { sink.OnContractDetailsEnd(id); });
        }
        return;
    }
    // data is a reference into the table, so clearing dailyError below lasts for the next request;
    // the queued lambdas copy data, so later table changes do not alter answers already queued.
    GatewaySymbol& data = found->second;
    const std::int32_t id = call.id;
    if (call.name == "RequestContractDetails") {
        if (data.contractError != 0) {
            gateway.Queue([id, code = data.contractError](auto& sink) { sink.OnError(id, code, {}); });
            return;
        }
        gateway.Queue([id, contracts = data.contracts](auto& sink) {
            for (const auto& contract : contracts) {
                sink.OnContractDetails(id, contract);
            }
            sink.OnContractDetailsEnd(id);
        });
    } else if (call.name == "RequestMarketData") {
        if (data.marketDataError != 0) {
            gateway.Queue([id, code = data.marketDataError](auto& sink) { sink.OnError(id, code, {}); });
            return;
        }
        gateway.Queue([id, data](auto& sink) {
            sink.OnMarketDataType(id, data.marketDataType);
            for (const auto& [kind, price] : data.prices) {
                sink.OnTickPrice(id, kind, price);
            }
            for (const auto& [kind, size] : data.sizes) {
                sink.OnTickSize(id, kind, size);
            }
        });
    } else if (call.name == "RequestHistoricalData" && call.history.barSizeSetting == "1 min") {
        gateway.Queue([id, data](auto& sink) {
            // The cast to a reference throws std::bad_cast if the sink does not implement the
            // extensions. Each bar is preceded by its activity, or by {10, 1} once minuteActivity
            // runs out.
            auto& extensions = dynamic_cast<broker::IbkrTransportSinkExtensions&>(sink);
            for (std::size_t i = 0; i < data.minuteBars.size(); ++i) {
                extensions.OnHistoricalBarActivity(
                    id, i < data.minuteActivity.size() ? data.minuteActivity[i] : broker::IbkrBarActivity{10, 1});
                sink.OnHistoricalData(id, data.minuteBars[i]);
            }
            if (data.endMinute) {
                sink.OnHistoricalDataEnd(id);
            }
        });
    } else if (call.name == "RequestHistoricalData") {
        if (data.dailyError != 0) {
            gateway.Queue(
                [id, code = data.dailyError, text = data.dailyErrorText](auto& sink) { sink.OnError(id, code, text); });
            // Unless dailyErrorEveryTime is set, the error is sent once and the next daily request
            // for the symbol gets the bars, so a retried request succeeds.
            data.dailyError = data.dailyErrorEveryTime ? data.dailyError : 0;
            return;
        }
        gateway.Queue([id, data](auto& sink) {
            for (const auto& bar : data.dailyBars) {
                sink.OnHistoricalData(id, bar);
            }
            if (data.endDaily) {
                sink.OnHistoricalDataEnd(id);
            }
        });
    }
}

}  // namespace vantora::test
