/*
 * Builds and parses the TWS wire format: 4-byte big-endian length prefixes, protobuf frames led by
 * a message id, and the opening version handshake and its reply. TwsFrameReader keeps received
 * bytes in one buffer between begin_ and end_. Callers fill it through Reserve and Commit, or
 * Append, and take whole frame bodies out with Next. The buffer is compacted or shrunk only when
 * new room is reserved, which is why a body view lasts only until the next call.
 */
#include "broker/ibkr/tws/TwsFraming.h"

#include <google/protobuf/message_lite.h>

#include <charconv>

namespace vantora::broker {

namespace {

// Capacity above this is given back in Reserve once the live bytes can be moved.
constexpr std::size_t RetainedBuffer = 1024 * 1024;

}  // namespace

// Most significant byte first: 0x01020304 is written as 01 02 03 04.
void AppendBigEndian32(std::uint32_t value, std::string& out) {
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

std::uint32_t ReadBigEndian32(const char* bytes) noexcept {
    // Reading through unsigned char keeps bytes of 0x80 and above from sign-extending into the
    // result.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

void AppendTwsFrame(std::int32_t messageId, const google::protobuf::MessageLite& message, std::string& out) {
    // The length counts the 4-byte id too, so a 10-byte message gets a length of 14. The body is
    // serialised straight into out, using the sizes ByteSizeLong just cached.
    const std::size_t payload = message.ByteSizeLong();
    AppendBigEndian32(static_cast<std::uint32_t>(payload + 4), out);
    AppendBigEndian32(static_cast<std::uint32_t>(messageId), out);
    const std::size_t start = out.size();
    out.resize(start + payload);
    message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data() + start));
}

std::string TwsHandshakeRequest() {
    // Appended piece by piece: GCC 12 at -O3 misreads a literal + string as overlapping copies.
    std::string range = "v";
    range += std::to_string(TwsMinServerVersion);
    range += "..";
    range += std::to_string(TwsMaxServerVersion);
    // With the current constants the range text is "v100..220", so the length field is 00 00 00
    // 09.
    std::string out("API\0", 4);
    AppendBigEndian32(static_cast<std::uint32_t>(range.size()), out);
    out += range;
    return out;
}

// Accepts exactly two NUL-terminated fields, the first non-empty and parsing completely as a
// decimal int32. So "176\0t\0" gives 176, while "176x\0t\0", or any byte after the second NUL,
// gives nullopt.
std::optional<std::int32_t> ParseTwsHandshakeReply(std::string_view body) noexcept {
    const auto firstEnd = body.find('\0');
    if (firstEnd == std::string_view::npos || firstEnd == 0) {
        return std::nullopt;
    }
    const auto secondEnd = body.find('\0', firstEnd + 1);
    if (secondEnd == std::string_view::npos || secondEnd + 1 != body.size()) {
        return std::nullopt;
    }
    std::int32_t version = 0;
    const char* first = body.data();
    const char* last = body.data() + firstEnd;
    const auto [end, error] = std::from_chars(first, last, version);
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return version;
}

char* TwsFrameReader::Reserve(std::size_t size) {
    // Worked case: a 100-byte buffer with begin_ 60, end_ 90 and a request for 20 has only 10
    // bytes free. The 30 live bytes move to the front, and the buffer is resized to 50.
    if (begin_ == end_) {
        begin_ = end_ = 0;
    }
    if (buffer_.capacity() > RetainedBuffer && (begin_ > 0 || end_ == 0)) {
        // Room that one large frame needed is given back once that frame is out.
        std::string(buffer_.data() + begin_, end_ - begin_).swap(buffer_);
        end_ -= begin_;
        begin_ = 0;
    } else if (begin_ > 0 && buffer_.size() - end_ < size) {
        buffer_.erase(0, begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < size) {
        buffer_.resize(end_ + size);
    }
    return buffer_.data() + end_;
}

void TwsFrameReader::Commit(std::size_t written) noexcept {
    // written must not exceed what Reserve granted; end_ just advances.
    end_ += written;
}

void TwsFrameReader::Append(std::string_view bytes) {
    char* target = Reserve(bytes.size());
    bytes.copy(target, bytes.size());
    Commit(bytes.size());
}

TwsFrameReader::Result TwsFrameReader::Next(std::string_view& body) {
    if (end_ - begin_ < 4) {
        return Result::NeedMore;
    }
    const std::uint32_t length = ReadBigEndian32(buffer_.data() + begin_);
    // begin_ is not moved on Corrupt, so every later call reports Corrupt again.
    if (length == 0 || length > TwsMaxFrameLength) {
        return Result::Corrupt;
    }
    // With prefix 00 00 00 0A and 8 body bytes buffered this is NeedMore. With 10 bytes the body
    // is returned and begin_ advances by 14.
    if (end_ - begin_ - 4 < length) {
        return Result::NeedMore;
    }
    body = std::string_view(buffer_.data() + begin_ + 4, length);
    begin_ += 4 + length;
    return Result::Frame;
}

}  // namespace vantora::broker
