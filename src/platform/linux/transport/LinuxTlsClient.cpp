#include "platform/linux/transport/LinuxTlsClient.h"

#include <boost/url/parse.hpp>

#include <openssl/x509v3.h>

namespace vantora::platform::linux {

std::optional<SecureEndpoint> ParseSecureUrl(std::string_view url, std::string_view scheme) {
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || parsed->scheme() != scheme || !parsed->has_authority() || parsed->has_userinfo()) {
        return std::nullopt;
    }
    SecureEndpoint endpoint;
    endpoint.host = parsed->host_address();
    if (endpoint.host.empty()) {
        return std::nullopt;
    }
    const auto type = parsed->host_type();
    endpoint.hostIsAddress = type == boost::urls::host_type::ipv4 || type == boost::urls::host_type::ipv6;
    if (type != boost::urls::host_type::name && !endpoint.hostIsAddress) {
        return std::nullopt;
    }
    endpoint.port = parsed->has_port() ? std::string(parsed->port()) : std::string("443");
    if (endpoint.port.empty()) {
        return std::nullopt;
    }
    endpoint.target = parsed->encoded_path();
    if (endpoint.target.empty()) {
        endpoint.target = "/";
    }
    if (parsed->has_query()) {
        endpoint.target += '?';
        endpoint.target += parsed->encoded_query();
    }
    endpoint.hostHeader = parsed->encoded_host_and_port();
    return endpoint;
}

boost::asio::ssl::context MakeClientTlsContext(const std::string& additionalCertificateAuthorities) {
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_compression);
    context.set_default_verify_paths();
    if (!additionalCertificateAuthorities.empty()) {
        context.add_certificate_authority(
            boost::asio::buffer(additionalCertificateAuthorities.data(), additionalCertificateAuthorities.size()));
    }
    context.set_verify_mode(boost::asio::ssl::verify_peer);
    return context;
}

bool ConfigurePeerVerification(SSL* ssl, const SecureEndpoint& endpoint) {
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    if (endpoint.hostIsAddress) {
        // SNI carries names only; the certificate must list the address itself.
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), endpoint.host.c_str()) == 1;
    }
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set_tlsext_host_name(ssl, endpoint.host.c_str()) == 1 && SSL_set1_host(ssl, endpoint.host.c_str()) == 1;
}

}  // namespace vantora::platform::linux
