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
#include "support/RecordingSink.h"
#include "support/SnapshotPolling.h"

namespace vantora::test {

// 2026-12-14 10:00 New York (15:00 UTC).
inline constexpr std::int64_t SessionNow = 1797260400;
// Unix seconds of a New York wall time on 2026-12-14 (EST, UTC-5).
constexpr std::int64_t SessionTime(int hour, int minute) {
    return SessionNow + (hour - 10) * 3600 + minute * 60;
}

class SettableIbkrClock final : public broker::IbkrMarketDataClock {
public:
    broker::IbkrClockReading Now() override { return {seconds.load(), valid.load()}; }
    std::atomic<std::int64_t> seconds{SessionNow};
    std::atomic<bool> valid{true};
};

inline broker::IbkrHistoricalBar Bar(std::string time, double open, double high, double low, double close) {
    return {std::move(time), open, high, low, close};
}

// What the scripted gateway answers for one symbol.
struct GatewaySymbol {
    std::vector<broker::IbkrContract> contracts;
    std::int32_t contractError = 0;
    std::int32_t marketDataType = 1;
    std::int32_t marketDataError = 0;
    std::vector<broker::IbkrHistoricalBar> minuteBars;
    std::vector<broker::IbkrBarActivity> minuteActivity;  // when given, one per minute bar
    bool endMinute = true;
    std::vector<broker::IbkrHistoricalBar> dailyBars;
    bool endDaily = true;
    std::int32_t dailyError = 0;  // answered once instead of the history
    // Ticks sent once market data is requested: {kind, value} prices then sizes.
    std::vector<std::pair<std::int32_t, double>> prices;
    std::vector<std::pair<std::int32_t, double>> sizes;
};

// The standard symbol: previous close 125, 52-week 160 / 90 before the day's range, premarket 103 / 99.5,
// opening range 106 / 103.5, daily open 104; ticks last 105.5, bid 105.4 x 3, ask 105.6 x 5,
// volume 123456, high 107, low 89.
inline GatewaySymbol StandardSymbol(const std::string& symbol, std::int32_t conId) {
    GatewaySymbol data;
    data.contracts = {{conId, symbol, "STK", "NASDAQ", "USD"}};
    const auto at = [](int hour, int minute) { return std::to_string(SessionTime(hour, minute)); };
    data.minuteBars = {Bar(at(4, 0), 100, 101, 99.5, 100.5), Bar(at(8, 15), 101, 103, 100, 102),
                       Bar(at(9, 30), 104, 105, 103.5, 104.5), Bar(at(9, 34), 105, 106, 104, 105)};
    data.dailyBars = {
        Bar("20251214", 100, 5000, 1, 100),  // 365 days back: outside the 52 weeks
        Bar("20251215", 100, 160, 95, 100),  // 364 days back: inside
        Bar("20260601", 100, 150, 90, 120), Bar("20261211", 120, 130, 110, 125),
        Bar("20261214", 1, 999, 0.5, 5),  // today's partial bar never counts
    };
    data.prices = {{2, 105.5}, {0, 105.4}, {1, 105.6}, {3, 107}, {4, 89}};
    data.sizes = {{0, 3}, {1, 5}, {2, 123456}};
    return data;
}

// A client on a scripted transport whose gateway answers from a table of symbols.
class IbkrClientHarness {
public:
    IbkrClientHarness() {
        dependencies.transportFactory = [script = script](broker::IbkrMarketDataTransportSink& sink) {
            return std::make_unique<ScriptedIbkrTransport>(sink, script);
        };
        dependencies.clock = clock;
        dependencies.backoff.firstDelay = std::chrono::milliseconds(10);
        dependencies.backoff.largestDelay = std::chrono::milliseconds(40);
        script->responder = [this](const IbkrCall& call, IbkrTransportScript& gateway) { Answer(call, gateway); };
    }

    void Start(broker::IbkrConnectionSettings settings = {"127.0.0.1", 4002, 7}) {
        client = std::make_unique<broker::IbkrMarketDataClient>(settings, sink, dependencies);
    }

    bool WaitFor(const std::function<bool(const broker::MarketDataSnapshot&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return PollSnapshots(*client, latest, predicate, timeout);
    }
    // Starts on the standard data for every symbol of the list and waits for it to go live.
    bool StartLive(const std::vector<std::string>& list) {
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
    bool WaitForState(broker::ConnectionState state, std::string message = "*") {
        return WaitFor([&](const broker::MarketDataSnapshot& snapshot) {
            return snapshot.state == state && (message == "*" || snapshot.message == message);
        });
    }

    // Waits until the worker has handled everything queued before this point.
    void Settle() {
        const std::size_t seen = sink->CountStage("broker_message");
        script->Queue([](auto& gateway) { gateway.OnError(-1, 2107); });
        ASSERT_TRUE(sink->WaitForStage("broker_message", seen + 1));
    }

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
    std::unique_ptr<broker::IbkrMarketDataClient> client;
    broker::MarketDataSnapshot latest;

private:
    void Answer(const IbkrCall& call, IbkrTransportScript& gateway);
};

inline void IbkrClientHarness::Answer(const IbkrCall& call, IbkrTransportScript& gateway) {
    const auto found = symbols.find(call.symbol);
    if (found == symbols.end()) {
        if (call.name == "RequestContractDetails") {
            gateway.Queue([id = call.id](auto& sink) { sink.OnContractDetailsEnd(id); });
        }
        return;
    }
    GatewaySymbol& data = found->second;
    const std::int32_t id = call.id;
    if (call.name == "RequestContractDetails") {
        if (data.contractError != 0) {
            gateway.Queue([id, code = data.contractError](auto& sink) { sink.OnError(id, code); });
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
            gateway.Queue([id, code = data.marketDataError](auto& sink) { sink.OnError(id, code); });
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
            gateway.Queue([id, code = data.dailyError](auto& sink) { sink.OnError(id, code); });
            data.dailyError = 0;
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
