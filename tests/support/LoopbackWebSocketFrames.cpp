/*
 * Builds and parses WebSocket frames for the loopback server. It computes the handshake's accept
 * value, writes unmasked server frames with 7-, 16- or 64-bit lengths, and takes masked client
 * frames one at a time off the front of a byte buffer that the caller keeps appending reads to.
 */
#include "support/LoopbackWebSocketFrames.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vantora::test {
namespace {

constexpr std::string_view HandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::uint16_t NoCode = 1005;

unsigned Byte(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// Writes the most significant byte first: value 0x1234 with bytes 2 appends 0x12, then 0x34.
void AppendBigEndian(std::string& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = bytes; i-- > 0;) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
    }
}

}  // namespace

// Joins the key with HandshakeGuid, hashes that with SHA-1 and base64-encodes the digest; a failed
// digest throws.
std::string WebSocketAcceptValue(std::string_view key) {
    const std::string input = std::string(key) + std::string(HandshakeGuid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &digestSize, EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("loopback server: SHA-1 of the WebSocket key");
    }
    // A 20-byte SHA-1 digest needs 4 * ((20 + 2) / 3) + 1 = 29 bytes: 28 base64 characters plus
    // the NUL that EVP_EncodeBlock adds, which the resize to its returned 28 drops.
    std::string encoded(4 * ((digestSize + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(digestSize));
    encoded.resize(static_cast<std::size_t>(written));
    return encoded;
}

std::string ServerFrame(WebSocketOpcode opcode, std::string_view payload, bool final) {
    std::string frame;
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<char>((final ? 0x80u : 0u) | static_cast<unsigned>(opcode)));
    // A 200-byte payload gives length byte 126, then 0x00 0xC8; above 65535 bytes come 127 and
    // eight length bytes. The mask bit stays clear.
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame.push_back(static_cast<char>(126));
        AppendBigEndian(frame, payload.size(), 2);
    } else {
        frame.push_back(static_cast<char>(127));
        AppendBigEndian(frame, payload.size(), 8);
    }
    frame.append(payload);
    return frame;
}

std::string ServerCloseFrame(std::uint16_t code) {
    std::string payload;
    if (code != 0) {
        AppendBigEndian(payload, code, 2);
    }
    return ServerFrame(WebSocketOpcode::Close, payload);
}

std::optional<WebSocketFrame> TakeWebSocketFrame(std::string& bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    std::size_t header = 2;
    std::uint64_t length = Byte(bytes, 1) & 0x7Fu;
    // 126 or 127 in the low seven bits means the real length follows in 2 or 8 bytes.
    const std::size_t lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (bytes.size() < header + lengthBytes) {
        return std::nullopt;
    }
    if (lengthBytes != 0) {
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) {
            length = (length << 8) | Byte(bytes, header + i);
        }
        header += lengthBytes;
    }
    const bool masked = (Byte(bytes, 1) & 0x80u) != 0;
    const std::size_t maskAt = header;
    header += masked ? 4 : 0;
    // The header size is checked first, so the subtraction cannot wrap while the mask key has not
    // fully arrived.
    if (bytes.size() < header || bytes.size() - header < length) {
        return std::nullopt;
    }
    WebSocketFrame frame;
    frame.opcode = static_cast<WebSocketOpcode>(Byte(bytes, 0) & 0x0Fu);
    frame.final = (Byte(bytes, 0) & 0x80u) != 0;
    frame.payload = bytes.substr(header, static_cast<std::size_t>(length));
    // Payload byte i is XORed with mask key byte i % 4.
    for (std::size_t i = 0; masked && i < frame.payload.size(); ++i) {
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ bytes[maskAt + i % 4]);
    }
    // A frame leaves the buffer only once it is whole, so the bytes of a following frame stay at
    // the front.
    bytes.erase(0, header + static_cast<std::size_t>(length));
    return frame;
}

std::uint16_t CloseFrameCode(std::string_view payload) {
    // Payload 0x03 0xE8 gives 1000.
    if (payload.size() < 2) {
        return NoCode;
    }
    return static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 |
                                      static_cast<unsigned char>(payload[1]));
}

}  // namespace vantora::test
