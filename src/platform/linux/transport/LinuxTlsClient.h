#pragma once

#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "broker/SecureUrl.h"

namespace vantora::platform::linux {

// The providers' own URL rule: what they accept is what is connected to. Only the given scheme is
// accepted, so nothing (no header, no secret) ever travels without TLS.
using broker::transport::ParseSecureUrl;
using broker::transport::SecureEndpoint;

// TLS 1.2 or later, peer verification against the system store plus the extra PEM certificates.
// Throws boost::system::system_error when the context cannot be set up.
boost::asio::ssl::context MakeClientTlsContext(const std::string& additionalCertificateAuthorities);

// SNI and host-name (or IP address) verification for one connection; false when OpenSSL refuses.
bool ConfigurePeerVerification(SSL* ssl, const SecureEndpoint& endpoint);

}  // namespace vantora::platform::linux
