#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::test {

// The WebSocket framing of the loopback server: it sends whole unmasked frames and reads the client's
// masked ones.
enum class WebSocketOpcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

struct WebSocketFrame {
    WebSocketOpcode opcode = WebSocketOpcode::Text;
    bool final = true;
    std::string payload{};  // unmasked
};

// The Sec-WebSocket-Accept value that answers a client's Sec-WebSocket-Key.
std::string WebSocketAcceptValue(std::string_view key);
// One unmasked frame; final is false for every fragment of a message but its last.
std::string ServerFrame(WebSocketOpcode opcode, std::string_view payload, bool final = true);
// A close frame with this code; 0 gives a close frame without one.
std::string ServerCloseFrame(std::uint16_t code);
// Takes the first whole frame off the front of bytes; empty while the frame is still incomplete.
std::optional<WebSocketFrame> TakeWebSocketFrame(std::string& bytes);
// The code a close frame's payload carries, 1005 when it carries none.
std::uint16_t CloseFrameCode(std::string_view payload);

}  // namespace vantora::test
