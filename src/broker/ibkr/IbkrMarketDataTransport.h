#pragma once

#include <cstdint>
#include <string>

#include "broker/ibkr/IbkrConnectionSettings.h"

namespace vantora::broker {

// A stock contract as requested and as contract details describe it; conId is 0 until resolved.
struct IbkrContract {
    std::int32_t conId = 0;
    std::string symbol;
    std::string secType;
    std::string exchange;
    std::string currency;
};

// One historical-data request apart from its id and contract.
struct IbkrHistoryRequest {
    std::string durationStr;
    std::string barSizeSetting;
    std::string whatToShow;
    bool useRTH = false;
    std::int32_t formatDate = 0;
    bool keepUpToDate = false;
};

// One bar; the time text is kept exactly as the gateway sent it.
struct IbkrHistoricalBar {
    std::string time;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
};

// The gateway's answers in the client's terms. Every call arrives on the thread running
// ProcessMessages, except OnError and OnConnectionClosed, which may come from any thread.
class IbkrMarketDataTransportSink {
public:
    virtual ~IbkrMarketDataTransportSink() = default;
    virtual void OnConnectAck(std::int32_t serverVersion) = 0;
    virtual void OnNextValidId(std::int32_t orderId) = 0;
    virtual void OnContractDetails(std::int32_t requestId, const IbkrContract& contract) = 0;
    virtual void OnContractDetailsEnd(std::int32_t requestId) = 0;
    // kind: 0 bid, 1 ask, 2 last, 3 high, 4 low.
    virtual void OnTickPrice(std::int32_t requestId, std::int32_t kind, double price) = 0;
    // kind: 0 bid size, 1 ask size, 2 volume.
    virtual void OnTickSize(std::int32_t requestId, std::int32_t kind, double size) = 0;
    virtual void OnTickHalted(std::int32_t requestId, double value) = 0;
    virtual void OnMarketDataType(std::int32_t requestId, std::int32_t type) = 0;
    virtual void OnHistoricalData(std::int32_t requestId, const IbkrHistoricalBar& bar) = 0;
    virtual void OnHistoricalDataEnd(std::int32_t requestId) = 0;
    virtual void OnHistoricalDataUpdate(std::int32_t requestId, const IbkrHistoricalBar& bar) = 0;
    virtual void OnError(std::int32_t id, std::int32_t code) = 0;
    virtual void OnConnectionClosed() = 0;
};

// The client's one way to IB Gateway. Everything runs on the client's worker except IssueSignal,
// which any thread may call.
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
    virtual void RequestMarketDataType(std::int32_t type) = 0;
    virtual void RequestMarketData(std::int32_t requestId, const IbkrContract& contract) = 0;
    virtual void CancelMarketData(std::int32_t requestId) = 0;
    virtual void RequestHistoricalData(std::int32_t requestId, const IbkrContract& contract,
                                       const IbkrHistoryRequest& request) = 0;
    virtual void CancelHistoricalData(std::int32_t requestId) = 0;
};

}  // namespace vantora::broker
