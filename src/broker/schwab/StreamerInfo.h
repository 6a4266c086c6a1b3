#pragma once

#include <string>

namespace vantora::broker {

// The streamer connection values of the user-preference answer.
struct StreamerInfo {
    std::string socketUrl;   // "streamerSocketUrl"; must be wss
    std::string customerId;  // "schwabClientCustomerId"
    std::string correlId;    // "schwabClientCorrelId"; every streamer response echoes it
    std::string channel;     // "schwabClientChannel"
    std::string functionId;  // "schwabClientFunctionId"
};

}  // namespace vantora::broker
