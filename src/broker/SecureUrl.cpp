/*
 * Checks an https or wss URL against one strict grammar and splits it into the host, port, request
 * target and Host header the TLS client needs. ParseSecureUrl checks the scheme, checks and drops
 * the fragment, and splits the authority from the path and query. It then hands the host to the
 * IPv6, IPv4 or host-name check and the port to ReadPort. The helpers are pure checks over string
 * views, and any failing check rejects the whole URL with no partial result.
 */
#include "broker/SecureUrl.h"

#include <cstdint>

#include "broker/TextEncoders.h"

namespace vantora::broker::transport {
namespace {

constexpr std::string_view::size_type None = std::string_view::npos;

bool IsDigit(char byte) noexcept {
    return byte >= '0' && byte <= '9';
}

// The expected scheme is written in lower case; OR-ing 0x20 folds only A-Z onto it.
bool IsScheme(std::string_view text, std::string_view scheme) noexcept {
    if (text.size() != scheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<char>(text[i] | 0x20) != scheme[i]) {
            return false;
        }
    }
    return true;
}

// Unreserved bytes, sub-delims, ":", "@", "/" and "%XX" escapes; "?" too in a query or fragment.
bool IsPathText(std::string_view text, bool inQuery) noexcept {
    constexpr std::string_view Allowed = "!$&'()*+,;=:@/";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char byte = text[i];
        if (byte == '%') {
            // A percent sign needs two hex digits after it: "%4" at the end fails, while "%41"
            // passes and the loop skips its two digits.
            if (i + 2 >= text.size() || EscapeDigitValue(text[i + 1]) < 0 || EscapeDigitValue(text[i + 2]) < 0) {
                return false;
            }
            i += 2;
        } else if (!IsUnreserved(static_cast<unsigned char>(byte)) && Allowed.find(byte) == None &&
                   !(inQuery && byte == '?')) {
            return false;
        }
    }
    return true;
}

// 0-255 without leading zeros, which some resolvers read as octal.
bool IsDecimalOctet(std::string_view text) noexcept {
    // Example: "0" and "255" pass; "01", "256" and an empty octet fail.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    int value = 0;
    for (const char byte : text) {
        if (!IsDigit(byte)) {
            return false;
        }
        value = value * 10 + (byte - '0');
    }
    return value <= 255;
}

bool IsIpv4Address(std::string_view text) noexcept {
    // Each pass checks the text before the next dot, and exactly four octets are needed. So
    // "1.2.3" and "1.2.3.4.5" fail, and so does a trailing dot, whose empty last octet fails.
    for (int parts = 1;; ++parts) {
        const auto dot = text.find('.');
        if (!IsDecimalOctet(text.substr(0, dot))) {
            return false;
        }
        if (dot == None) {
            return parts == 4;
        }
        text.remove_prefix(dot + 1);
    }
}

// Groups of 1-4 hex digits separated by ":"; the last may be an IPv4 address, which counts as two.
std::optional<int> CountIpv6Groups(std::string_view text, bool mayEndInIpv4) noexcept {
    if (text.empty()) {
        return 0;
    }
    for (int groups = 0;;) {
        const auto colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        // A dotted group is read as IPv4 only at the end of the tail; in the head, a dot fails the
        // hex check below.
        if (colon == None && mayEndInIpv4 && group.find('.') != None) {
            return IsIpv4Address(group) ? std::optional<int>(groups + 2) : std::nullopt;
        }
        if (group.empty() || group.size() > 4) {
            return std::nullopt;
        }
        for (const char byte : group) {
            if (EscapeDigitValue(byte) < 0) {
                return std::nullopt;
            }
        }
        ++groups;
        if (colon == None) {
            return groups;
        }
        text.remove_prefix(colon + 1);
    }
}

// Eight groups, or fewer around one "::"; no zone, which no certificate names.
bool IsIpv6Address(std::string_view text) noexcept {
    const auto gap = text.find("::");
    if (gap == None) {
        const auto groups = CountIpv6Groups(text, true);
        return groups && *groups == 8;
    }
    // A second "::" would leave the size of each gap ambiguous; ":::" is caught here too.
    if (text.find("::", gap + 1) != None) {
        return false;
    }
    const auto head = CountIpv6Groups(text.substr(0, gap), false);
    const auto tail = CountIpv6Groups(text.substr(gap + 2), true);
    // The "::" stands for at least one zero group, so the groups around it total at most seven.
    // "1::8" counts 2 and passes; "1:2:3:4:5:6:7::8" counts 8 and fails.
    return head && tail && *head + *tail <= 7;
}

// Dot-separated labels of 1-63 letters, digits, "-" and "_", with one trailing dot allowed.
bool IsHostName(std::string_view host) noexcept {
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    // The length limit applies after the one trailing dot is removed. "a.." leaves an empty last
    // label and fails below.
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (;;) {
        const auto dot = host.find('.');
        const std::string_view label = host.substr(0, dot);
        if (label.empty() || label.size() > 63) {
            return false;
        }
        for (const char byte : label) {
            const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
            if (!letter && !IsDigit(byte) && byte != '-' && byte != '_') {
                return false;
            }
        }
        if (dot == None) {
            return true;
        }
        host.remove_prefix(dot + 1);
    }
}

std::optional<std::uint16_t> ReadPort(std::string_view text) noexcept {
    // More than five digits is refused before summing, so the value stays below 100000 and cannot
    // overflow. Leading zeros are read, so "08443" gives 8443.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char byte : text) {
        if (!IsDigit(byte)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(byte - '0');
    }
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<SecureEndpoint> ParseSecureUrl(std::string_view url, std::string_view scheme) {
    const auto colon = url.find(':');
    // The scheme must be followed directly by "//", so "wss:host" is refused.
    if (colon == None || !IsScheme(url.substr(0, colon), scheme) || url.substr(colon + 1, 2) != "//") {
        return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 3);
    // The fragment is cut off first, so a "?" or "/" inside it is not taken for the path or query.
    if (const auto hash = rest.find('#'); hash != None) {
        if (!IsPathText(rest.substr(hash + 1), true)) {
            return std::nullopt;
        }
        rest = rest.substr(0, hash);
    }
    // The authority ends at the first "/" or "?". Any "@" stays inside it and fails later:
    // "user@host" fails the host-name check, and "user:pw@host" fails the port read.
    const auto authorityEnd = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view pathAndQuery = authorityEnd == None ? std::string_view() : rest.substr(authorityEnd);
    const auto question = pathAndQuery.find('?');
    const std::string_view path = pathAndQuery.substr(0, question);
    const std::string_view query = question == None ? std::string_view() : pathAndQuery.substr(question + 1);
    if (!IsPathText(path, false) || !IsPathText(query, true)) {
        return std::nullopt;
    }

    SecureEndpoint endpoint;
    std::string_view hostText;
    std::optional<std::string_view> portText;
    // For a bracketed host, the host is stored without brackets while the Host header keeps them,
    // and only ":port" may follow the closing bracket.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == None || !IsIpv6Address(authority.substr(1, close - 1))) {
            return std::nullopt;
        }
        hostText = authority.substr(0, close + 1);
        endpoint.host = authority.substr(1, close - 1);
        endpoint.hostIsAddress = true;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            portText = after.substr(1);
        }
    } else {
        const auto portColon = authority.find(':');
        hostText = authority.substr(0, portColon);
        if (portColon != None) {
            portText = authority.substr(portColon + 1);
        }
        // Digits and dots alone are an address or nothing: resolvers read "1.2.3" in their own ways.
        endpoint.hostIsAddress = hostText.find_first_not_of("0123456789.") == None;
        if (endpoint.hostIsAddress ? !IsIpv4Address(hostText) : !IsHostName(hostText)) {
            return std::nullopt;
        }
        endpoint.host = hostText;
    }
    // A URL with no port connects to 443, and its Host header then carries no port.
    std::uint16_t port = 443;
    if (portText) {
        const auto value = ReadPort(*portText);
        if (!value) {
            return std::nullopt;
        }
        port = *value;
    }
    endpoint.port = std::to_string(port);
    endpoint.target = path.empty() ? std::string("/") : std::string(path);
    if (question != None) {
        endpoint.target += '?';
        endpoint.target += query;
    }
    endpoint.hostHeader = hostText;
    // The header uses the normalized port number, so "h:0443" gives the port "443" and the header
    // "h:443".
    if (portText) {
        endpoint.hostHeader += ':';
        endpoint.hostHeader += endpoint.port;
    }
    return endpoint;
}

}  // namespace vantora::broker::transport
