#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "broker/SensitiveString.h"
#include "broker/schwab/StreamerInfo.h"

namespace vantora::broker {

inline constexpr std::size_t MaxStreamerRequestBytes = 65536;

// Every value 1-4096 bytes with no control byte and no DEL; bytes 0x80-0xFF pass.
bool IsStreamerInfoComplete(const StreamerInfo& info) noexcept;

// The ADMIN LOGIN request with the bare access token. On false out is left as it was.
bool BuildStreamerLoginRequest(const StreamerInfo& info, std::string_view accessToken, sensitive::SensitiveString& out);

// One SUBS message for level-one quotes (request id "1") and one-minute chart bars (request id "2")
// of the same keys. On false out is left as it was.
bool BuildStreamerSubscriptionRequest(const StreamerInfo& info, const std::vector<std::string>& keys, std::string& out);

}  // namespace vantora::broker
