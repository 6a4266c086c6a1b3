/*
 * Builds outgoing TWS requests. Each method fills the protobuf message kept for its request type
 * and appends it to out as one frame under its TwsOut id through AppendTwsFrame. Because out is
 * appended to, several requests can be batched into one buffer. The messages are reused, so each
 * method either clears its message or overwrites every field it ever sets.
 */
#include "broker/ibkr/tws/TwsRequestEncoder.h"

#include "broker/ibkr/tws/TwsFraming.h"
#include "broker/ibkr/tws/proto/tws.pb.h"

namespace vantora::broker {

namespace {

// Empty texts stay absent, as the official encoders leave them; the id is always sent, even 0.
void FillContract(const IbkrContract& contract, tws::Contract& message) {
    // The contract sub-message is reused by each request that carries one. Clearing it keeps a
    // symbol or exchange from the last request from staying when this contract's text is empty.
    message.Clear();
    message.set_conid(contract.conId);
    if (!contract.symbol.empty()) {
        message.set_symbol(contract.symbol);
    }
    if (!contract.secType.empty()) {
        message.set_sectype(contract.secType);
    }
    if (!contract.exchange.empty()) {
        message.set_exchange(contract.exchange);
    }
    if (!contract.currency.empty()) {
        message.set_currency(contract.currency);
    }
}

}  // namespace

struct TwsRequestEncoder::Implementation {
    tws::StartApiRequest startApi;
    tws::ContractDataRequest contractData;
    tws::CancelContractData cancelContractData;
    tws::MarketDataTypeRequest marketDataType;
    tws::MarketDataRequest marketData;
    tws::CancelMarketData cancelMarketData;
    tws::HistoricalDataRequest historicalData;
    tws::CancelHistoricalData cancelHistoricalData;
    tws::CurrentTimeRequest currentTime;
};

TwsRequestEncoder::TwsRequestEncoder() : implementation_(std::make_unique<Implementation>()) {}
TwsRequestEncoder::~TwsRequestEncoder() = default;

void TwsRequestEncoder::StartApi(std::int32_t clientId, std::string& out) {
    auto& message = implementation_->startApi;
    message.Clear();
    message.set_clientid(clientId);
    AppendTwsFrame(TwsOutStartApi, message, out);
}

void TwsRequestEncoder::ContractDetails(std::int32_t requestId, const IbkrContract& contract, std::string& out) {
    auto& message = implementation_->contractData;
    // Only the id and the contract are ever set on this message, and both are overwritten on each
    // call, so no Clear is needed.
    message.set_reqid(requestId);
    FillContract(contract, *message.mutable_contract());
    AppendTwsFrame(TwsOutContractData, message, out);
}

void TwsRequestEncoder::CancelContractDetails(std::int32_t requestId, std::string& out) {
    auto& message = implementation_->cancelContractData;
    message.set_reqid(requestId);
    AppendTwsFrame(TwsOutCancelContractData, message, out);
}

void TwsRequestEncoder::MarketDataType(std::int32_t marketDataType, std::string& out) {
    auto& message = implementation_->marketDataType;
    message.set_marketdatatype(marketDataType);
    AppendTwsFrame(TwsOutMarketDataType, message, out);
}

void TwsRequestEncoder::MarketData(std::int32_t requestId, const IbkrContract& contract, std::string& out) {
    auto& message = implementation_->marketData;
    message.set_reqid(requestId);
    FillContract(contract, *message.mutable_contract());
    AppendTwsFrame(TwsOutMarketData, message, out);
}

void TwsRequestEncoder::CancelMarketData(std::int32_t requestId, std::string& out) {
    auto& message = implementation_->cancelMarketData;
    message.set_reqid(requestId);
    AppendTwsFrame(TwsOutCancelMarketData, message, out);
}

void TwsRequestEncoder::HistoricalData(std::int32_t requestId, const IbkrContract& contract,
                                       const IbkrHistoryRequest& request, std::string& out) {
    auto& message = implementation_->historicalData;
    // Clear is needed here because some fields are set only when wanted. After a request with
    // useRTH true, a request with useRTH false would otherwise still send true.
    message.Clear();
    message.set_reqid(requestId);
    FillContract(contract, *message.mutable_contract());
    if (!request.barSizeSetting.empty()) {
        message.set_barsizesetting(request.barSizeSetting);
    }
    if (!request.durationStr.empty()) {
        message.set_duration(request.durationStr);
    }
    if (request.useRTH) {
        message.set_userth(true);
    }
    if (!request.whatToShow.empty()) {
        message.set_whattoshow(request.whatToShow);
    }
    // formatDate is sent even when it is 0, unlike the flags above.
    message.set_formatdate(request.formatDate);
    if (request.keepUpToDate) {
        message.set_keepuptodate(true);
    }
    AppendTwsFrame(TwsOutHistoricalData, message, out);
}

void TwsRequestEncoder::CancelHistoricalData(std::int32_t requestId, std::string& out) {
    auto& message = implementation_->cancelHistoricalData;
    message.set_reqid(requestId);
    AppendTwsFrame(TwsOutCancelHistoricalData, message, out);
}

void TwsRequestEncoder::CurrentTime(std::string& out) {
    // The message is never filled, so it is sent with no fields set.
    AppendTwsFrame(TwsOutCurrentTime, implementation_->currentTime, out);
}

}  // namespace vantora::broker
