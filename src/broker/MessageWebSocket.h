#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "broker/AsyncOperation.h"

namespace vantora::broker::transport {

// What the message-received handler is given: one whole message, or why none could be read. Nothing
// follows an oversize message or a failure; a socket that still can says goodbye itself (1009 after an
// oversize message, 1001 after the idle time-out).
struct WebSocketMessageEvent {
    std::string_view bytes{};                   // the message, valid during the call
    bool oversize = false;                      // the message exceeded the socket's maximum message size
    bool failed = false;                        // reading failed, or nothing came for the idle time
    std::optional<std::int64_t> systemError{};  // the failure's error number, when it has one
    std::string systemErrorWords{};             // and the system's words for it
};

// A client WebSocket carrying UTF-8 text messages. The handlers run on the socket's own thread and
// must only hand the event on (to a SocketInbox); they are set before ConnectAsync.
class MessageWebSocket {
public:
    using MessageReceivedHandler = std::function<void(const WebSocketMessageEvent&)>;
    using ClosedHandler = std::function<void(std::uint16_t status)>;

    virtual ~MessageWebSocket() = default;

    virtual void SetMaxMessageSize(std::uint32_t bytes) = 0;
    virtual void SetMessageReceivedHandler(MessageReceivedHandler handler) = 0;
    virtual void SetClosedHandler(ClosedHandler handler) = 0;
    // url: a wss URL.
    virtual std::shared_ptr<AsyncAction> ConnectAsync(std::string_view url) = 0;
    // Sends one text message; the result is the number of bytes stored.
    virtual std::shared_ptr<AsyncOperation<std::uint32_t>> SendAsync(std::string_view bytes) = 0;
    // Ends the connection, an open one with a close frame (1000) and at most a second's wait for the
    // peer's answer; never fails, never blocks and fires no handler. Releasing the socket does the same,
    // and the caller never waits for the peer's answer either way.
    virtual void Close() noexcept = 0;
};

}  // namespace vantora::broker::transport
