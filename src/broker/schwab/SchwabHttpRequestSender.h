#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "broker/schwab/SchwabHttpTransport.h"

namespace vantora::broker {

// Runs one REST request for a subscription generation; a stop or a newer generation cancels it.
class SchwabHttpRequestSender {
public:
    virtual ~SchwabHttpRequestSender() = default;
    virtual SchwabHttpSendResult SendRequest(std::uint64_t generation, const SchwabHttpRequest& request,
                                             SchwabHttpResponse& response, std::string& error) = 0;
};

// The fields of a client's control block a request uses; all are guarded by stateMutex.
struct SchwabRequestControl {
    std::mutex& stateMutex;
    const bool& stopRequested;
    const std::uint64_t& generation;
    std::shared_ptr<SchwabHttpCancellation>& currentHttpCancellation;
};

// SendRequest over a control block: publishes the request's cancellation while it runs, so a stop or a
// symbol change can cancel it, and sends nothing for an old generation or after a stop. The lock is
// never held while the request runs.
SchwabHttpSendResult SendSchwabRequest(const SchwabRequestControl& control, SchwabHttpTransport& transport,
                                       std::uint64_t generation, const SchwabHttpRequest& request,
                                       SchwabHttpResponse& response, std::string& error);

}  // namespace vantora::broker
