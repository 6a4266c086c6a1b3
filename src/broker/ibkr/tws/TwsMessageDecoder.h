#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "broker/ibkr/IbkrMarketDataTransport.h"

namespace vantora::broker {

// Incoming message ids at server version 220 (all protobuf).
inline constexpr std::int32_t TwsInTickPrice = 201;
inline constexpr std::int32_t TwsInTickSize = 202;
inline constexpr std::int32_t TwsInError = 204;
inline constexpr std::int32_t TwsInNextValidId = 209;
inline constexpr std::int32_t TwsInContractData = 210;
inline constexpr std::int32_t TwsInManagedAccounts = 215;
inline constexpr std::int32_t TwsInHistoricalData = 217;
inline constexpr std::int32_t TwsInTickGeneric = 245;
inline constexpr std::int32_t TwsInCurrentTime = 249;
inline constexpr std::int32_t TwsInContractDataEnd = 252;
inline constexpr std::int32_t TwsInMarketDataType = 258;
inline constexpr std::int32_t TwsInHistoricalDataUpdate = 290;
inline constexpr std::int32_t TwsInHistoricalDataEnd = 308;

// A decimal text of the gateway (sizes, volumes); empty when unset, a sentinel, not finite, or not a
// plain `[-]digits[.digits][e[+-]digits]` number.
std::optional<double> ParseTwsDecimal(std::string_view text) noexcept;

// Turns one frame body (message id and payload) into sink calls, as the official library's callbacks
// would arrive, already narrowed to what the client uses. The message objects are reused, so a
// stream of ticks is decoded without allocating.
class TwsMessageDecoder {
public:
    enum class Result { Delivered, Ignored, Malformed };

    TwsMessageDecoder();
    ~TwsMessageDecoder();
    TwsMessageDecoder(const TwsMessageDecoder&) = delete;
    TwsMessageDecoder& operator=(const TwsMessageDecoder&) = delete;

    // Unknown ids and text-era messages are ignored; a payload that does not parse is malformed and
    // dropped, and the stream goes on.
    Result Dispatch(std::string_view body, IbkrMarketDataTransportSink& sink);

private:
    struct Implementation;
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::broker
