/*
 * Each Send method builds one protobuf message from its arguments and passes it, with its TWS
 * message id, to QueueMessage, which sends to the current connection in call order. Optional texts
 * the caller leaves empty (an error text, a tick-price size, a bar volume) are left unset rather
 * than sent as empty fields. FillBar holds the bar encoding used by both the batch history message
 * and the single-bar update.
 */
#include <utility>

#include "broker/ibkr/tws/proto/tws.pb.h"
#include "support/FakeIbGateway.h"

// The messages the fake gateway writes, each built as IB Gateway sends it at version 220.
namespace vantora::test {

namespace {

// The bar count is always set, even when it is 0; only the volume is optional.
void FillBar(const FakeIbGatewayBar& bar, tws::HistoricalDataBar& message) {
    message.set_date(bar.time);
    message.set_open(bar.open);
    message.set_high(bar.high);
    message.set_low(bar.low);
    message.set_close(bar.close);
    if (!bar.volume.empty()) {
        message.set_volume(bar.volume);
    }
    message.set_barcount(bar.barCount);
}

}  // namespace

void FakeIbGateway::SendNextValidId(std::int32_t orderId) {
    tws::NextValidId message;
    message.set_orderid(orderId);
    QueueMessage(209, message);
}

void FakeIbGateway::SendError(std::int32_t id, std::int32_t code, const std::string& text) {
    tws::ErrorMessage message;
    message.set_id(id);
    // A fixed error time, so every error message carries the same timestamp.
    message.set_errortime(1772461867123);
    message.set_errorcode(code);
    if (!text.empty()) {
        message.set_errormsg(text);
    }
    QueueMessage(204, message);
}

void FakeIbGateway::SendFarmNotices() {
    for (const std::int32_t code : {2104, 2106, 2158}) {
        // Id -1 ties the notices to no request, and all three carry the same text.
        SendError(-1, code, "farm connection is OK");
    }
}

void FakeIbGateway::SendContractData(std::int32_t requestId, const broker::IbkrContract& contract) {
    tws::ContractData message;
    message.set_reqid(requestId);
    auto& described = *message.mutable_contract();
    described.set_conid(contract.conId);
    described.set_symbol(contract.symbol);
    described.set_sectype(contract.secType);
    described.set_exchange(contract.exchange);
    // Primary exchange, market name and minimum tick are the same for every contract, whatever the
    // contract's own exchange.
    described.set_primaryexch("NASDAQ");
    described.set_currency(contract.currency);
    message.mutable_contractdetails()->set_marketname("NMS");
    message.mutable_contractdetails()->set_mintick("0.01");
    QueueMessage(210, message);
}

void FakeIbGateway::SendContractDataEnd(std::int32_t requestId) {
    tws::ContractDataEnd message;
    message.set_reqid(requestId);
    QueueMessage(252, message);
}

void FakeIbGateway::SendMarketDataType(std::int32_t requestId, std::int32_t type) {
    tws::MarketDataType message;
    message.set_reqid(requestId);
    message.set_marketdatatype(type);
    QueueMessage(258, message);
}

void FakeIbGateway::SendTickPrice(std::int32_t requestId, std::int32_t tickType, double price,
                                  const std::string& size) {
    tws::TickPrice message;
    message.set_reqid(requestId);
    message.set_ticktype(tickType);
    message.set_price(price);
    // FakeIbGatewayMarket passes an empty size, so its price ticks carry no size field.
    if (!size.empty()) {
        message.set_size(size);
    }
    // No price attributes are set on any tick.
    message.set_attrmask(0);
    QueueMessage(201, message);
}

void FakeIbGateway::SendTickSize(std::int32_t requestId, std::int32_t tickType, const std::string& size) {
    tws::TickSize message;
    message.set_reqid(requestId);
    message.set_ticktype(tickType);
    // The size is set even when empty, unlike in SendTickPrice.
    message.set_size(size);
    QueueMessage(202, message);
}

void FakeIbGateway::SendTickGeneric(std::int32_t requestId, std::int32_t tickType, double value) {
    tws::TickGeneric message;
    message.set_reqid(requestId);
    message.set_ticktype(tickType);
    message.set_value(value);
    QueueMessage(245, message);
}

void FakeIbGateway::SendHistoricalData(std::int32_t requestId, const std::vector<FakeIbGatewayBar>& bars) {
    tws::HistoricalData message;
    message.set_reqid(requestId);
    for (const auto& bar : bars) {
        // All bars go into one message, so an empty vector still sends a message, just with no
        // bars.
        FillBar(bar, *message.add_historicaldatabars());
    }
    QueueMessage(217, message);
}

void FakeIbGateway::SendCurrentTime(std::int64_t unixSeconds) {
    tws::CurrentTime message;
    message.set_currenttime(unixSeconds);
    QueueMessage(249, message);
}

void FakeIbGateway::SendHistoricalDataEnd(std::int32_t requestId) {
    tws::HistoricalDataEnd message;
    message.set_reqid(requestId);
    // The start and end texts are fixed and do not depend on the request being ended.
    message.set_startdatestr("20260301 09:30:00 US/Eastern");
    message.set_enddatestr("20260302 09:31:07 US/Eastern");
    QueueMessage(308, message);
}

void FakeIbGateway::SendHistoricalDataUpdate(std::int32_t requestId, const FakeIbGatewayBar& bar) {
    tws::HistoricalDataUpdate message;
    message.set_reqid(requestId);
    // Uses the same bar encoding as SendHistoricalData, but carries one bar in its own message.
    FillBar(bar, *message.mutable_historicaldatabar());
    QueueMessage(290, message);
}

}  // namespace vantora::test
