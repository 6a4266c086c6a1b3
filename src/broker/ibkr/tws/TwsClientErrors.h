#pragma once

#include <cstdint>

namespace vantora::broker {

// The errors the official client library raises itself, never sent by a gateway; the client already
// handles them, so our own socket client reports the same codes.
inline constexpr std::int32_t TwsErrorConnectFailed = 502;
inline constexpr std::int32_t TwsErrorNotConnected = 504;
inline constexpr std::int32_t TwsErrorSocketFailed = 509;
// The id of an error tied to no request.
inline constexpr std::int32_t TwsNoRequestId = -1;

}  // namespace vantora::broker
