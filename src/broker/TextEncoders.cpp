/*
 * Byte-level text encoders: RFC 3986 percent-encoding and JSON string escaping for both string and
 * SensitiveString outputs, Base64 into a SensitiveString, and a hex-digit lookup. The percent and
 * JSON encoders follow one pattern. They scan for a byte that needs escaping, append the unchanged
 * run before it in one call, then append the escape. Base64 clears its output first and reports a
 * size or allocation failure as false rather than throwing.
 */
#include "broker/TextEncoders.h"

#include <cstdint>
#include <new>
#include <stdexcept>

namespace vantora::broker {
namespace {

constexpr char UpperHex[] = "0123456789ABCDEF";

// A template so both output types share one body; Text only needs append(std::string_view).
template <typename Text>
void PercentEncode(std::string_view bytes, Text& out) {
    std::size_t runStart = 0;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const auto byte = static_cast<unsigned char>(bytes[index]);
        if (IsUnreserved(byte)) {
            continue;
        }
        // Runs of unreserved bytes are appended in one piece: "a b" yields "a", then "%20", then
        // the tail "b" after the loop.
        out.append(bytes.substr(runStart, index - runStart));
        // High nibble first, then low: byte 0x2F becomes "%2F".
        const char escaped[] = {'%', UpperHex[byte >> 4], UpperHex[byte & 0x0F]};
        out.append(std::string_view(escaped, sizeof escaped));
        runStart = index + 1;
    }
    out.append(bytes.substr(runStart));
}

std::string_view JsonEscapeOf(unsigned char byte) {
    switch (byte) {
    case 0x08:
        return "\\b";
    case 0x09:
        return "\\t";
    case 0x0A:
        return "\\n";
    case 0x0C:
        return "\\f";
    case 0x0D:
        return "\\r";
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    default:
        return {};
    }
}

template <typename Text>
void JsonEscape(std::string_view bytes, Text& out) {
    std::size_t runStart = 0;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const auto byte = static_cast<unsigned char>(bytes[index]);
        // Bytes from 0x20 upward pass, except the quote and the backslash, so every byte at or
        // above 0x80 passes and UTF-8 sequences stay intact; 0x7F passes too.
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        out.append(bytes.substr(runStart, index - runStart));
        const std::string_view escape = JsonEscapeOf(byte);
        if (!escape.empty()) {
            out.append(escape);
        } else {
            const char escaped[] = {'\\', 'u', '0', '0', UpperHex[byte >> 4], UpperHex[byte & 0x0F]};
            out.append(std::string_view(escaped, sizeof escaped));
        }
        runStart = index + 1;
    }
    out.append(bytes.substr(runStart));
}

}  // namespace

bool IsUnreserved(unsigned char byte) noexcept {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

void AppendPercentEncoded(std::string_view bytes, std::string& out) {
    PercentEncode(bytes, out);
}

void AppendPercentEncoded(std::string_view bytes, sensitive::SensitiveString& out) {
    PercentEncode(bytes, out);
}

int EscapeDigitValue(char digit) noexcept {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

void AppendJsonEscaped(std::string_view bytes, std::string& out) {
    JsonEscape(bytes, out);
}

void AppendJsonEscaped(std::string_view bytes, sensitive::SensitiveString& out) {
    JsonEscape(bytes, out);
}

bool EncodeBase64(std::string_view bytes, sensitive::SensitiveString& out, const Base64Alphabet& alphabet) noexcept {
    // Cleared first so both success and failure replace any earlier content.
    out.Clear();
    const std::uint64_t n = bytes.size();
    // Rejects lengths for which n + 2 or the reserved length (n + 2) / 3 * 4 would come near the
    // 64-bit limit.
    if (n >= 0x7FFFFFFFFFFFFFFEull || n + 2 >= 0x6000000000000000ull) {
        return false;
    }
    const std::string_view digits = alphabet.digits;
    try {
        // The exact padded length: 5 bytes give (5 + 2) / 3 * 4 = 8 characters. Unpadded output is
        // never longer, so this reserve suffices.
        out.reserve((n + 2) / 3 * 4);
        std::size_t index = 0;
        for (; index + 3 <= bytes.size(); index += 3) {
            // Three bytes are packed into 24 bits, then split into four 6-bit indices into digits.
            const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16 |
                                        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8 |
                                        static_cast<unsigned char>(bytes[index + 2]);
            out.push_back(digits[group >> 18]);
            out.push_back(digits[(group >> 12) & 0x3F]);
            out.push_back(digits[(group >> 6) & 0x3F]);
            out.push_back(digits[group & 0x3F]);
        }
        // One or two bytes can remain. Two give three digits plus one "=" when padded; one gives
        // two digits plus "==" when padded, or nothing more.
        const std::size_t rest = bytes.size() - index;
        if (rest != 0) {
            std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16;
            if (rest == 2) {
                group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8;
            }
            out.push_back(digits[group >> 18]);
            out.push_back(digits[(group >> 12) & 0x3F]);
            if (rest == 2) {
                out.push_back(digits[(group >> 6) & 0x3F]);
            } else if (alphabet.padded) {
                out.push_back('=');
            }
            if (alphabet.padded) {
                out.push_back('=');
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Reached only after an allocation or length error, so no partial output remains in out.
    out.Clear();
    return false;
}

}  // namespace vantora::broker
