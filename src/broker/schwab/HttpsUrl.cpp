/*
 * Parses strict https URLs into host, path and port views and compares two redirect URIs by those
 * parts. ParseHttpsUrl checks the scheme without regard to letter case, splits the authority from
 * the path, reads an optional port with ReadPort, and validates host and path. SameCallbackUrl
 * parses both sides, then compares ports, hosts without letter case, and paths unit by unit
 * through NextUnit.
 */
#include "broker/schwab/HttpsUrl.h"

#include <optional>

#include "broker/TextEncoders.h"
#include "broker/schwab/AsciiCase.h"

namespace vantora::broker {
namespace {

constexpr std::string_view Scheme = "https://";

bool IsPrintable(unsigned char byte) noexcept {
    return byte >= 0x21 && byte <= 0x7E;
}

// Bytes outside printable ASCII are rejected, which rules out spaces and control bytes. A
// bracketed host keeps its brackets, and they pass this check.
bool ValidHost(std::string_view host) noexcept {
    for (const char c : host) {
        if (!IsPrintable(static_cast<unsigned char>(c)) || c == '#' || c == '%' || c == '/' || c == '?') {
            return false;
        }
    }
    return true;
}

// Accepts digits only, in the range 1-65535; the check after each digit stops the sum before it
// can overflow. "08080" gives 8080, while "65536", "0", "" and "80a" give nullopt.
std::optional<std::uint16_t> ReadPort(std::string_view text) noexcept {
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return std::nullopt;
        }
    }
    if (text.empty() || value == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool ValidPath(std::string_view path) noexcept {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (!IsPrintable(static_cast<unsigned char>(c)) || c == '\\' || c == '?' || c == '#') {
            return false;
        }
        // A percent sign needs two bytes after it that EscapeDigitValue accepts, so NextUnit can
        // later read them without a bounds check. "%4" at the end of a path is rejected.
        if (c == '%' &&
            (i + 2 >= path.size() || EscapeDigitValue(path[i + 1]) < 0 || EscapeDigitValue(path[i + 2]) < 0)) {
            return false;
        }
    }
    return true;
}

// One unit of a path: a byte, or a decoded escape; an escape of a reserved byte stays marked as escaped.
struct PathUnit {
    unsigned char value = 0;
    bool escaped = false;
};

PathUnit NextUnit(std::string_view path, std::size_t& at) noexcept {
    if (path[at] == '%') {
        const auto value =
            static_cast<unsigned char>(EscapeDigitValue(path[at + 1]) * 16 + EscapeDigitValue(path[at + 2]));
        at += 3;
        // An escape whose byte IsUnreserved accepts compares equal to that byte written plainly;
        // any other escape differs from the plain byte. Digit letter case inside an escape never
        // matters, since both sides are decoded to values.
        return {value, !IsUnreserved(value)};
    }
    return {static_cast<unsigned char>(path[at++]), false};
}

bool SamePath(std::string_view a, std::string_view b) noexcept {
    if (a.empty()) {
        a = "/";
    }
    if (b.empty()) {
        b = "/";
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const PathUnit left = NextUnit(a, i);
        const PathUnit right = NextUnit(b, j);
        if (left.value != right.value || left.escaped != right.escaped) {
            return false;
        }
    }
    // Both paths must run out together, so "/a" against "/ab" fails here after the loop.
    return i == a.size() && j == b.size();
}

}  // namespace

bool ParseHttpsUrl(std::string_view text, HttpsUrlParts& parts) noexcept {
    // The length check keeps at least one byte after the scheme.
    if (text.size() < Scheme.size() + 1 || !EqualsIgnoringAsciiCase(text.substr(0, Scheme.size()), Scheme)) {
        return false;
    }
    const std::string_view rest = text.substr(Scheme.size());
    if (rest.find_first_of("?#") != std::string_view::npos) {
        return false;
    }
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // User information ("@") and backslashes in the authority are refused.
    if (authority.empty() || authority.find_first_of("@\\") != std::string_view::npos) {
        return false;
    }
    std::string_view host;
    std::optional<std::string_view> portText;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        // close == 1 is the empty "[]". A port after the bracket must follow ":" at once, and an
        // empty port then fails in ReadPort.
        if (close == std::string_view::npos || close == 1) {
            return false;
        }
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                return false;
            }
            portText = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.find(':');
        // Two or more colons are refused, so an unbracketed IPv6 address never parses. "host:"
        // passes here and then fails on its empty port.
        if (colon != authority.rfind(':')) {
            return false;
        }
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            if (host.empty()) {
                return false;
            }
            portText = authority.substr(colon + 1);
        }
    }
    if (!ValidHost(host)) {
        return false;
    }
    std::uint16_t port = 443;
    if (portText) {
        const auto value = ReadPort(*portText);
        if (!value) {
            return false;
        }
        port = *value;
    }
    if (!ValidPath(path)) {
        return false;
    }
    parts.host = host;
    parts.path = path;
    parts.port = port;
    return true;
}

// Both URLs must parse, so an unparsable one matches nothing, not even itself.
bool SameCallbackUrl(std::string_view a, std::string_view b) noexcept {
    HttpsUrlParts left;
    HttpsUrlParts right;
    return ParseHttpsUrl(a, left) && ParseHttpsUrl(b, right) && left.port == right.port &&
           EqualsIgnoringAsciiCase(left.host, right.host) && SamePath(left.path, right.path);
}

}  // namespace vantora::broker
