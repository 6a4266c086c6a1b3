#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace google::protobuf {
class MessageLite;
}

namespace vantora::broker {

// A frame is a big-endian 4-byte length and that many bytes of body; the gateway's limit is 16 MiB - 1.
inline constexpr std::uint32_t TwsMaxFrameLength = 0xFFFFFF;
inline constexpr std::int32_t TwsMinServerVersion = 100;
inline constexpr std::int32_t TwsMaxServerVersion = 220;
// Protobuf message ids are the text-era ids plus this.
inline constexpr std::int32_t TwsProtobufIdOffset = 200;

void AppendBigEndian32(std::uint32_t value, std::string& out);
std::uint32_t ReadBigEndian32(const char* bytes) noexcept;
// One protobuf message as a whole frame: length, message id, then the message's bytes, serialised in place.
void AppendTwsFrame(std::int32_t messageId, const google::protobuf::MessageLite& message, std::string& out);

// "API\0" and the frame advertising the version range we speak.
std::string TwsHandshakeRequest();

// The negotiated version from the handshake reply body (two NUL-terminated text fields:
// version, connection time); empty when the body is not that.
std::optional<std::int32_t> ParseTwsHandshakeReply(std::string_view body) noexcept;

// Cuts frames out of a byte stream that TCP splits and merges at will.
class TwsFrameReader {
public:
    enum class Result { Frame, NeedMore, Corrupt };

    // Room for at least `size` more bytes; the caller writes into WritePointer() and then calls Commit.
    char* Reserve(std::size_t size);
    void Commit(std::size_t written) noexcept;
    void Append(std::string_view bytes);

    // The next whole frame's body, valid until the next call of any method. Corrupt when a length is 0
    // or above the limit: the stream cannot be resynchronised.
    Result Next(std::string_view& body);

private:
    std::string buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace vantora::broker
