/*
 * Answers a FakeIbGateway's requests from a per-symbol table of scripted data. The constructor
 * installs Answer as the gateway's request handler, and the destructor removes it. Answer runs on
 * the gateway's thread under mutex_. It decodes the protobuf payload of contract, market-data and
 * history requests, looks up the contract's symbol in symbols_, and queues the replies through the
 * gateway's Send methods. The test thread fills the table and reads marketData_ and histories_
 * under the same mutex. changed_ wakes WaitForMarketData. silent_ and speakOnStartApi_ decide
 * whether any answer goes out at all.
 */
#include "support/FakeIbGatewayMarket.h"

#include <sstream>

#include "broker/ibkr/tws/TwsRequestEncoder.h"
#include "broker/ibkr/tws/proto/tws.pb.h"

namespace vantora::test {

namespace {

// Error code sent for a contract request whose symbol has no entry in the table.
constexpr std::int32_t NoSecurityDefinition = 200;

// The client's price kinds (bid, ask, last, high, low) as TWS tick types.
std::int32_t PriceTickType(std::int32_t kind) {
    // kind indexes this table directly, so it must be 0 to 4; for example, kind 2 becomes tick
    // type 4.
    constexpr std::int32_t types[] = {1, 2, 4, 6, 7};
    return types[kind];
}

// Bid size, ask size, volume.
std::int32_t SizeTickType(std::int32_t kind) {
    // kind must be 0 to 2; for example, kind 1 becomes tick type 3.
    constexpr std::int32_t types[] = {0, 3, 8};
    return types[kind];
}

std::string DecimalText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Takes the time and prices from the bar, and the volume and bar count from the separate activity
// record.
FakeIbGatewayBar WireBar(const broker::IbkrHistoricalBar& bar, const broker::IbkrBarActivity& activity) {
    return {bar.time, bar.open, bar.high, bar.low, bar.close, DecimalText(activity.volume), activity.count};
}

}  // namespace

FakeIbGatewayMarket::FakeIbGatewayMarket(FakeIbGateway& gateway) : gateway_(gateway) {
    gateway_.OnRequest([this](const FakeIbGatewayRequest& request) { Answer(request); });
}

// Replaces the handler with an empty function, so the gateway stops calling into this object once
// it is destroyed.
FakeIbGatewayMarket::~FakeIbGatewayMarket() {
    gateway_.OnRequest({});
}

void FakeIbGatewayMarket::SetSymbol(const std::string& symbol, GatewaySymbol data) {
    std::lock_guard lock(mutex_);
    symbols_[symbol] = std::move(data);
}

// Clearing speakOnStartApi_ cancels a pending SilenceThisConnection. SetSilent(true) therefore
// stays silent across reconnects, and SetSilent(false) speaks at once.
void FakeIbGatewayMarket::SetSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
    speakOnStartApi_ = false;
}

// Silent from now on, until Answer sees the next StartApi request and clears both flags; the
// connection after that is answered again.
void FakeIbGatewayMarket::SilenceThisConnection() {
    std::lock_guard lock(mutex_);
    silent_ = true;
    speakOnStartApi_ = true;
}

std::vector<std::chrono::steady_clock::time_point> FakeIbGatewayMarket::HistoryRequests(const std::string& symbol,
                                                                                        const std::string& barSize) {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty list for a pair never asked for, so an unknown symbol or bar
    // size returns empty. Requests that arrive while silent are never recorded.
    return histories_[{symbol, barSize}];
}

std::optional<std::int32_t> FakeIbGatewayMarket::WaitForMarketData(const std::string& symbol, int occurrence,
                                                                   std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Counts every market-data request for the symbol that arrives while not silent, known symbol
    // or not. The id returned is always the latest one: after three requests, occurrence 2 returns
    // the third request's id.
    if (!changed_.wait_for(lock, timeout, [&] { return marketData_[symbol].first >= occurrence; })) {
        return std::nullopt;
    }
    return marketData_[symbol].second;
}

// Runs on the gateway's thread; the answers go out in order behind the request.
void FakeIbGatewayMarket::Answer(const FakeIbGatewayRequest& request) {
    std::unique_lock lock(mutex_);
    // The StartApi request itself then falls through to default and gets no answer.
    if (request.messageId == broker::TwsOutStartApi && speakOnStartApi_) {
        silent_ = speakOnStartApi_ = false;
    }
    if (silent_) {
        return;
    }
    const auto find = [&](const tws::Contract& contract) -> GatewaySymbol* {
        const auto found = symbols_.find(contract.symbol());
        return found == symbols_.end() ? nullptr : &found->second;
    };
    switch (request.messageId) {
    case broker::TwsOutCurrentTime: {
        // Always answers with SessionNow, whatever the request holds.
        gateway_.SendCurrentTime(SessionNow);
        break;
    }
    case broker::TwsOutContractData: {
        tws::ContractDataRequest message;
        message.ParseFromString(request.payload);
        const std::int32_t id = message.reqid();
        const GatewaySymbol* data = find(message.contract());
        // An unknown symbol gets 200. A known symbol with contractError set gets that code instead
        // of any contract data.
        if (data == nullptr || data->contractError != 0) {
            gateway_.SendError(id, data == nullptr ? NoSecurityDefinition : data->contractError);
            break;
        }
        for (const auto& contract : data->contracts) {
            gateway_.SendContractData(id, contract);
        }
        gateway_.SendContractDataEnd(id);
        break;
    }
    case broker::TwsOutMarketData: {
        tws::MarketDataRequest message;
        message.ParseFromString(request.payload);
        const std::int32_t id = message.reqid();
        // Counted before the lookup, so WaitForMarketData also sees requests for unknown symbols,
        // which get no reply at all in this case.
        auto& seen = marketData_[message.contract().symbol()];
        ++seen.first;
        seen.second = id;
        changed_.notify_all();
        const GatewaySymbol* data = find(message.contract());
        if (data == nullptr) {
            break;
        }
        if (data->marketDataError != 0) {
            gateway_.SendError(id, data->marketDataError);
            break;
        }
        // Replies go out in this order: the data type first, then every price tick without a size,
        // then the size ticks.
        gateway_.SendMarketDataType(id, data->marketDataType);
        for (const auto& [kind, price] : data->prices) {
            gateway_.SendTickPrice(id, PriceTickType(kind), price, {});
        }
        for (const auto& [kind, size] : data->sizes) {
            gateway_.SendTickSize(id, SizeTickType(kind), DecimalText(size));
        }
        break;
    }
    case broker::TwsOutHistoricalData: {
        tws::HistoricalDataRequest message;
        message.ParseFromString(request.payload);
        const std::int32_t id = message.reqid();
        // Recorded before the lookup, so requests for unknown symbols are timed too.
        histories_[{message.contract().symbol(), message.barsizesetting()}].push_back(request.receivedAt);
        GatewaySymbol* data = find(message.contract());
        if (data == nullptr) {
            break;
        }
        std::vector<FakeIbGatewayBar> bars;
        // Only "1 min" uses the minute table; any other bar size, such as "1 day", is answered
        // from the daily table.
        if (message.barsizesetting() == "1 min") {
            for (std::size_t i = 0; i < data->minuteBars.size(); ++i) {
                // minuteActivity may be shorter than minuteBars: with three bars and one activity,
                // bars 2 and 3 get the default {10, 1}.
                const broker::IbkrBarActivity activity =
                    i < data->minuteActivity.size() ? data->minuteActivity[i] : broker::IbkrBarActivity{10, 1};
                bars.push_back(WireBar(data->minuteBars[i], activity));
            }
            gateway_.SendHistoricalData(id, bars);
            // Without endMinute no end message follows the bars.
            if (data->endMinute) {
                gateway_.SendHistoricalDataEnd(id);
            }
            break;
        }
        // The minute branch never reaches this check, so dailyError affects only bar sizes other
        // than "1 min".
        if (data->dailyError != 0) {
            gateway_.SendError(id, data->dailyError, data->dailyErrorText);
            // Unless dailyErrorEveryTime is set, the error is used only once: the first request
            // gets the error and the next one gets the daily bars.
            data->dailyError = data->dailyErrorEveryTime ? data->dailyError : 0;
            break;
        }
        for (const auto& bar : data->dailyBars) {
            // Every daily bar gets the same fixed activity.
            bars.push_back(WireBar(bar, {1000, 10}));
        }
        gateway_.SendHistoricalData(id, bars);
        if (data->endDaily) {
            gateway_.SendHistoricalDataEnd(id);
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace vantora::test
