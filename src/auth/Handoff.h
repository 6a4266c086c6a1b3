#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "auth/AuthorizationCallback.h"
#include "broker/SensitiveString.h"

// One message each way between a process started by the browser and the running program:
// "VBTA", version 1, the count of UTF-16 units and the callback URL as UTF-16LE; the answer is
// "VTAK", version 1, status 1, sent only once the callback was queued.
inline constexpr std::size_t HandoffHeaderBytes = 12;
inline constexpr std::uint32_t HandoffMaxUnits = 16384;
inline constexpr std::size_t HandoffMaxRequestBytes = HandoffHeaderBytes + 2 * HandoffMaxUnits;
inline constexpr std::size_t HandoffReplyBytes = 12;
inline constexpr std::size_t HandoffMaxQueuedCallbacks = 4;
inline constexpr std::size_t HandoffMaxSuffixLength = 64;

enum class HandoffStartResult : std::uint8_t { Running = 0, HeldElsewhere = 1, Failed = 2 };

enum class HandoffSendResult : std::uint8_t {
    Delivered = 0,
    UrlInvalid = 1,
    NoServer = 2,
    Busy = 3,
    Failed = 4,
};

// At most 64 of A-Z, a-z, 0-9, '-', '.' and '_'.
bool IsValidHandoffSuffix(std::string_view suffix);

// The request for a callback URL; false when the URL is not a valid callback. out is replaced on success.
bool BuildHandoffRequest(std::string_view url, vantora::broker::sensitive::SensitiveString& out);

// Valid only for an exact request holding a valid callback URL; callback is filled only then.
bool ParseHandoffRequest(std::span<const unsigned char> bytes, AuthorizationCallback& callback);

void BuildHandoffReply(std::span<unsigned char, HandoffReplyBytes> reply);
bool IsHandoffAcceptedReply(std::span<const unsigned char> reply);

// The running program's side: receives callbacks on a thread of its own and queues up to four.
class BrowserAuthorizationHandoff {
public:
    virtual ~BrowserAuthorizationHandoff() = default;
    // Running also when it already ran; a failed server is retired and started again.
    virtual HandoffStartResult Start() = 0;
    // Ends the server and wipes every queued callback.
    virtual void Stop() = 0;
    // Never waits for a client.
    virtual bool TakeCallback(AuthorizationCallback& callback) = 0;
    // The server thread ended on an error.
    virtual bool HandoffServerFailed() const = 0;
};

// The side of a process started with a callback: hands the URL to the running program.
class HandoffClient {
public:
    virtual ~HandoffClient() = default;
    virtual HandoffSendResult Send(std::string_view url) = 0;
};
