#pragma once

#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace vantora::platform::linux {

// Where a https or wss URL points.
struct SecureEndpoint {
    std::string host;    // without brackets for IPv6
    std::string port;    // "443" when the URL names none
    std::string target;  // path and query, "/" at least
    std::string hostHeader;
    bool hostIsAddress = false;
};

// Only the given scheme is accepted, so nothing (no header, no secret) ever travels without TLS.
std::optional<SecureEndpoint> ParseSecureUrl(std::string_view url, std::string_view scheme);

// TLS 1.2 or later, peer verification against the system store plus the extra PEM certificates.
// Throws boost::system::system_error when the context cannot be set up.
boost::asio::ssl::context MakeClientTlsContext(const std::string& additionalCertificateAuthorities);

// SNI and host-name (or IP address) verification for one connection; false when OpenSSL refuses.
bool ConfigurePeerVerification(SSL* ssl, const SecureEndpoint& endpoint);

}  // namespace vantora::platform::linux
