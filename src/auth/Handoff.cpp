/*
 * Encodes and decodes the two fixed messages of the browser hand-off: a request carrying one
 * callback URL as UTF-16LE behind a 12-byte header, and a 12-byte accepted reply. Both directions
 * run the URL through ValidateCallbackUrl, so only a valid callback is built or accepted. All
 * numbers in the messages are little-endian.
 */
#include "auth/Handoff.h"

#include <string>

#include "auth/CallbackUrl.h"

namespace {

using vantora::broker::sensitive::SecureZero;
using vantora::broker::sensitive::SensitiveString;

constexpr std::string_view RequestMagic = "VBTA";
constexpr std::string_view ReplyMagic = "VTAK";

std::uint32_t ReadUint32(std::span<const unsigned char> bytes, std::size_t offset) {
    // Little-endian: bytes 01 00 00 00 read as 1.
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

void AppendUint32(std::uint32_t value, SensitiveString& out) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Reads magic.size() bytes without a bounds check; both callers check the length first, and the
// short-circuit stops before this call on a short message.
bool HasMagic(std::span<const unsigned char> bytes, std::string_view magic) {
    for (std::size_t index = 0; index < magic.size(); ++index) {
        if (bytes[index] != static_cast<unsigned char>(magic[index]))
            return false;
    }
    return true;
}

}  // namespace

bool IsValidHandoffSuffix(std::string_view suffix) {
    if (suffix.size() > HandoffMaxSuffixLength)
        return false;
    for (const char c : suffix) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

bool BuildHandoffRequest(std::string_view url, SensitiveString& out) {
    AuthorizationCallback checked;
    if (ValidateCallbackUrl(url, checked) != CallbackUrlStatus::Valid)
        return false;
    // A valid callback URL is plain ASCII: one UTF-16 unit per byte.
    SensitiveString request;
    // Each byte becomes a low byte followed by 0, so a 30-byte URL makes 12 + 60 = 72 bytes.
    request.reserve(HandoffHeaderBytes + 2 * url.size());
    request += RequestMagic;
    AppendUint32(1, request);
    AppendUint32(static_cast<std::uint32_t>(url.size()), request);
    for (const char c : url) {
        request.push_back(c);
        request.push_back('\0');
    }
    out = std::move(request);
    return true;
}

bool ParseHandoffRequest(std::span<const unsigned char> bytes, AuthorizationCallback& callback) {
    if (bytes.size() < HandoffHeaderBytes || !HasMagic(bytes, RequestMagic) || ReadUint32(bytes, 4) != 1)
        return false;
    const std::uint32_t count = ReadUint32(bytes, 8);
    // The size must match the count exactly, so trailing or missing bytes fail. Widening count to
    // size_t keeps 2 * count from wrapping in 32 bits.
    if (count < 1 || count > HandoffMaxUnits || bytes.size() != HandoffHeaderBytes + 2 * std::size_t{count})
        return false;
    SensitiveString url;
    url.reserve(count);
    for (std::size_t unit = 0; unit < count; ++unit) {
        const unsigned char low = bytes[HandoffHeaderBytes + 2 * unit];
        const unsigned char high = bytes[HandoffHeaderBytes + 2 * unit + 1];
        // Everything a callback URL may hold is ASCII; any other unit fails the URL check anyway.
        if (high != 0 || low == 0 || low > 0x7E)
            return false;
        url.push_back(static_cast<char>(low));
    }
    // Parsing into a local leaves callback untouched when the rebuilt URL fails the check.
    AuthorizationCallback parsed;
    if (ValidateCallbackUrl(url, parsed) != CallbackUrlStatus::Valid)
        return false;
    callback = std::move(parsed);
    return true;
}

void BuildHandoffReply(std::span<unsigned char, HandoffReplyBytes> reply) {
    const unsigned char bytes[HandoffReplyBytes] = {'V', 'T', 'A', 'K', 1, 0, 0, 0, 1, 0, 0, 0};
    std::copy(std::begin(bytes), std::end(bytes), reply.begin());
}

bool IsHandoffAcceptedReply(std::span<const unsigned char> reply) {
    // The size is checked first so that HasMagic and ReadUint32 stay within the 12 bytes.
    return reply.size() == HandoffReplyBytes && HasMagic(reply, ReplyMagic) && ReadUint32(reply, 4) == 1 &&
           ReadUint32(reply, 8) == 1;
}
