#pragma once

#include <string_view>

namespace vantora::broker {

// Every Schwab address is this origin followed by a fixed path. Only a client's dependencies record
// (tests) points elsewhere.
inline constexpr std::string_view SchwabApiOrigin = "https://api.schwabapi.com";
inline constexpr std::string_view SchwabAuthorizePath = "/v1/oauth/authorize";

}  // namespace vantora::broker
