#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "broker/SensitiveString.h"
#include "broker/TransportFactory.h"

namespace vantora::broker {

inline constexpr std::uint8_t SchwabHttpGet = 0;
inline constexpr std::uint8_t SchwabHttpPost = 1;
inline constexpr std::uint64_t SchwabHttpMaxResponseBytes = 1048576;

// One REST exchange. The views point into the caller's storage and stay valid for the call.
struct SchwabHttpRequest {
    std::uint8_t method = SchwabHttpGet;
    std::string_view url;            // absolute https URL
    std::string_view authorization;  // "Basic " or "Bearer " and the credentials
    std::string_view contentType;    // empty without a body
    std::string_view body;           // empty for a GET
    std::string_view operation;      // names the exchange in every error text
    std::uint64_t maxResponseBytes = SchwabHttpMaxResponseBytes;
    bool sensitive = false;  // the answer holds secrets: read it in wiping mode
};

struct SchwabHttpResponse {
    std::int32_t status = 0;                              // 0 until a response arrived
    sensitive::SensitiveString body;                      // only for status 200
    std::optional<std::chrono::milliseconds> retryAfter;  // a busy server's Retry-After, in seconds
};

enum class SchwabHttpSendResult : std::uint8_t { Response = 0, Cancelled = 1, Failed = 2 };

// Lets another thread cancel one request. Cancel wins exactly once: either it finds the installed callback
// and runs it, or a later SetCallback refuses and the waiting side cancels its operation itself.
class SchwabHttpCancellation {
public:
    // Any thread, any number of times; only the first call has an effect.
    void Cancel() noexcept;
    // False, with the callback dropped unrun, when it is empty or the cancellation has happened.
    bool SetCallback(std::function<void()> callback) noexcept;
    void ClearCallback() noexcept;
    bool IsCancelled() const noexcept { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> callback_;
};

// Performs one exchange; never throws. Response: status set, body only for 200. Cancelled: no text.
// Failed: error says why, built from the request's operation.
class SchwabHttpTransport {
public:
    virtual ~SchwabHttpTransport() = default;
    virtual SchwabHttpSendResult Send(const SchwabHttpRequest& request, SchwabHttpCancellation& cancellation,
                                      SchwabHttpResponse& response, std::string& error) = 0;
};

// The production transport over the shared HTTP client, made on first use and kept for the transport's
// life. https only; nothing of the request or a failed answer outlives the exchange.
std::shared_ptr<SchwabHttpTransport> MakeOfficialSchwabHttpTransport(
    std::shared_ptr<transport::TransportFactory> transports);

}  // namespace vantora::broker
