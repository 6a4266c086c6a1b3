/*
 * Sends one REST request for a subscription generation. It creates a fresh cancellation and
 * publishes it in the control block under the lock, unless a stop or a newer generation got there
 * first. It then runs the transport with the lock released and finally withdraws the cancellation.
 */
#include "broker/schwab/SchwabHttpRequestSender.h"

namespace vantora::broker {

SchwabHttpSendResult SendSchwabRequest(const SchwabRequestControl& control, SchwabHttpTransport& transport,
                                       std::uint64_t generation, const SchwabHttpRequest& request,
                                       SchwabHttpResponse& response, std::string& error) {
    std::shared_ptr<SchwabHttpCancellation> cancellation;
    try {
        cancellation = std::make_shared<SchwabHttpCancellation>();
    } catch (...) {
        error = "Preparing the Schwab HTTP operation failed";
        return SchwabHttpSendResult::Failed;
    }
    {
        const std::lock_guard lock(control.stateMutex);
        if (control.stopRequested || control.generation != generation) {
            return SchwabHttpSendResult::Cancelled;
        }
        control.currentHttpCancellation = cancellation;
    }
    const SchwabHttpSendResult result = transport.Send(request, *cancellation, response, error);
    {
        const std::lock_guard lock(control.stateMutex);
        // A stop or SetSymbols may have detached this cancellation, and a newer request may have
        // replaced it in the meantime. Resetting only our own keeps the newer one reachable.
        if (control.currentHttpCancellation == cancellation) {
            control.currentHttpCancellation.reset();
        }
    }
    return result;
}

}  // namespace vantora::broker
