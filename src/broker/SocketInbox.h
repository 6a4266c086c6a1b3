#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "broker/MessageWebSocket.h"

namespace vantora::broker::transport {

enum class SocketInboxEventKind : std::uint8_t {
    Message = 0,
    Closed = 1,  // the peer closed the WebSocket
    ReadFailed = 2,
    OverLimit = 3,
    Stopped = 4,  // stopped locally
};

struct SocketInboxEvent {
    SocketInboxEventKind kind = SocketInboxEventKind::Message;
    std::string text;  // the message bytes, or the reason for the other kinds (empty for stopped)
};

// Bounded queue between a WebSocket's event handlers and the one worker that consumes them. Every way
// a connection ends becomes one final event. A peer close or a read failure comes after the messages
// that arrived before it; an exceeded limit or a local stop overtakes the messages not yet taken.
class SocketInbox {
public:
    // name starts every text the inbox makes ("The Alpaca", "The Schwab").
    SocketInbox(std::string name, std::uint64_t maxMessageBytes, std::uint64_t maxQueuedBytes,
                std::uint64_t maxQueuedEvents);
    ~SocketInbox();
    SocketInbox(const SocketInbox&) = delete;
    SocketInbox& operator=(const SocketInbox&) = delete;

    void PushMessage(std::string text);
    void CloseWithStatus(std::uint16_t status);
    void CloseWithError(std::string text);
    void Stop();
    // The first close wins; a later stop only drops the messages still waiting ahead of it.
    void Close(SocketInboxEventKind kind, std::string text);
    // Blocks until an event is queued. After the final event it returns that event again at once.
    SocketInboxEvent WaitNext();
    // The next event if one is queued (or the final event once closed); never blocks.
    std::optional<SocketInboxEvent> TryNext();
    // The same, but nothing when no event arrived within timeout: a stream that should speak
    // regularly can tell silence from a quiet wait.
    std::optional<SocketInboxEvent> WaitNextFor(std::chrono::milliseconds timeout);

    std::uint64_t MaxMessageBytes() const;

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

// The message-received handler's body: only pushes into the inbox, if it still exists. Never throws.
void ReadWebSocketMessage(const std::weak_ptr<SocketInbox>& inbox, const WebSocketMessageEvent& args,
                          std::string_view what) noexcept;

}  // namespace vantora::broker::transport
