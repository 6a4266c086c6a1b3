/*
 * Declares the outgoing message ids and TwsRequestEncoder. Each of its methods appends one framed
 * request to the caller's buffer and leaves what is already there in place. One encoder shares its
 * messages across calls, so calls must not overlap.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "broker/ibkr/IbkrMarketDataTransport.h"

namespace vantora::broker {

// Outgoing message ids at server version 220 (all protobuf).
inline constexpr std::int32_t TwsOutMarketData = 201;
// Several outgoing ids equal incoming ones in TwsMessageDecoder.h (201, 202, 249). The two sets
// are separate, so an outgoing id must never be taken from a TwsIn constant.
inline constexpr std::int32_t TwsOutCancelMarketData = 202;
inline constexpr std::int32_t TwsOutContractData = 209;
inline constexpr std::int32_t TwsOutHistoricalData = 220;
inline constexpr std::int32_t TwsOutCancelHistoricalData = 225;
inline constexpr std::int32_t TwsOutCurrentTime = 249;
inline constexpr std::int32_t TwsOutMarketDataType = 259;
inline constexpr std::int32_t TwsOutStartApi = 271;
inline constexpr std::int32_t TwsOutCancelContractData = 306;

// Appends each request as one whole frame; the message objects are reused, so a steady stream of
// requests does not allocate.
class TwsRequestEncoder {
public:
    TwsRequestEncoder();
    ~TwsRequestEncoder();
    // Copying is deleted because implementation_ is a unique_ptr owning the reused messages.
    TwsRequestEncoder(const TwsRequestEncoder&) = delete;
    TwsRequestEncoder& operator=(const TwsRequestEncoder&) = delete;

    void StartApi(std::int32_t clientId, std::string& out);
    void ContractDetails(std::int32_t requestId, const IbkrContract& contract, std::string& out);
    void CancelContractDetails(std::int32_t requestId, std::string& out);
    void MarketDataType(std::int32_t marketDataType, std::string& out);
    void MarketData(std::int32_t requestId, const IbkrContract& contract, std::string& out);
    void CancelMarketData(std::int32_t requestId, std::string& out);
    void HistoricalData(std::int32_t requestId, const IbkrContract& contract, const IbkrHistoryRequest& request,
                        std::string& out);
    void CancelHistoricalData(std::int32_t requestId, std::string& out);
    void CurrentTime(std::string& out);

private:
    struct Implementation;
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::broker
