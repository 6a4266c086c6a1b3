#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "broker/ibkr/IbkrConnectionSettings.h"

namespace vantora::broker {

// A stock contract: what a request names, and what contract details return.
struct IbkrContract {
    std::int32_t conId = 0;
    std::string symbol;
    std::string secType;
    std::string exchange;
    std::string currency;
};

// One historical-data request apart from its request id and contract.
struct IbkrHistoryRequest {
    std::string durationStr;
    std::string barSizeSetting;
    std::string whatToShow;
    bool useRTH = false;
    std::int32_t formatDate = 0;
    bool keepUpToDate = false;
};

// One bar; the time is kept exactly as the gateway sent it.
struct IbkrHistoricalBar {
    std::string time;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
};

// The gateway's answers in the client's own terms.
class IbkrMarketDataTransportSink {
public:
    virtual ~IbkrMarketDataTransportSink() = default;

    virtual void OnConnectAck(std::int32_t serverVersion) = 0;
    virtual void OnNextValidId(std::int32_t orderId) = 0;
    virtual void OnContractDetails(std::int32_t requestId, const IbkrContract& contract) = 0;
    virtual void OnContractDetailsEnd(std::int32_t requestId) = 0;
    virtual void OnTickPrice(std::int32_t requestId, std::int32_t priceKind, double price) = 0;
    virtual void OnTickSize(std::int32_t requestId, std::int32_t sizeKind, double size) = 0;
    virtual void OnTickHalted(std::int32_t requestId, double halted) = 0;
    virtual void OnMarketDataType(std::int32_t requestId, std::int32_t marketDataType) = 0;
    virtual void OnHistoricalData(std::int32_t requestId, const IbkrHistoricalBar& bar) = 0;
    virtual void OnHistoricalDataEnd(std::int32_t requestId) = 0;
    virtual void OnHistoricalDataUpdate(std::int32_t requestId, const IbkrHistoricalBar& bar) = 0;
    // May be called on any thread. The message is the gateway's own text, empty when it sent none; for
    // a connect that failed (502) the transport's own account of why, when it has one.
    virtual void OnError(std::int32_t id, std::int32_t errorCode, std::string_view message) = 0;
    // May be called on any thread.
    virtual void OnConnectionClosed() = 0;
};

// The calls the IBKR client makes to the gateway's API.
class IbkrMarketDataTransport {
public:
    virtual ~IbkrMarketDataTransport() = default;

    virtual bool Connect(const IbkrConnectionSettings& settings) = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() = 0;
    virtual void IssueSignal() = 0;
    virtual void WaitForSignal() = 0;
    virtual void ProcessMessages() = 0;
    virtual void StartApi() = 0;
    virtual void RequestContractDetails(std::int32_t requestId, const IbkrContract& contract) = 0;
    virtual void CancelContractDetails(std::int32_t requestId) = 0;
    virtual void RequestMarketDataType(std::int32_t marketDataType) = 0;
    virtual void RequestMarketData(std::int32_t requestId, const IbkrContract& contract) = 0;
    virtual void CancelMarketData(std::int32_t requestId) = 0;
    virtual void RequestHistoricalData(std::int32_t requestId, const IbkrContract& contract,
                                       const IbkrHistoryRequest& request) = 0;
    virtual void CancelHistoricalData(std::int32_t requestId) = 0;
};

}  // namespace vantora::broker
