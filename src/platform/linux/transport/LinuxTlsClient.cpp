/*
 * Sets up OpenSSL for outgoing connections: one shared context with a TLS 1.2 floor, the system
 * trust store plus any extra PEM authorities and required peer verification, and, per connection,
 * the host name or IP address that the certificate is checked against.
 */
#include "platform/linux/transport/LinuxTlsClient.h"

#include <openssl/x509v3.h>

namespace vantora::platform::linux {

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
    // A whole-label wildcard such as *.example.com still matches, but a partial one such as
    // w*.example.com does not.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Both calls must succeed: the first puts the name in the SNI extension, and the second makes
    // the handshake fail when the certificate does not match that name.
    return SSL_set_tlsext_host_name(ssl, endpoint.host.c_str()) == 1 && SSL_set1_host(ssl, endpoint.host.c_str()) == 1;
}

}  // namespace vantora::platform::linux
