#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantora::broker::transport {

// Where a https or wss URL points, as the TLS client opens it.
struct SecureEndpoint {
    std::string host;    // without brackets for IPv6
    std::string port;    // "443" when the URL names none
    std::string target;  // path and query, "/" at least
    std::string hostHeader;
    bool hostIsAddress = false;
};

// The one rule for every URL the TLS client opens, so that a URL a provider accepts is one the
// transport can connect to: the given scheme (in any letter case) and "//"; no user information; a
// host name of letters, digits, "-" and "_" in dot-separated labels, a dotted IPv4 address or a
// bracketed IPv6 address; a port of 1-65535; a path and a query of RFC 3986 characters and "%XX"
// escapes. A fragment is checked the same way and left off, since it is never sent. Nothing otherwise.
std::optional<SecureEndpoint> ParseSecureUrl(std::string_view url, std::string_view scheme);

}  // namespace vantora::broker::transport
