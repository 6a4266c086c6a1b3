#pragma once
// The opening steps every TLS connection of ours takes: peer verification, a host lookup that a stop
// never waits for, the TCP connect and the TLS handshake, each bounded by the connect time-out.
// Included only by the Beast translation units of the HTTP client and the WebSocket.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <utility>

#include "platform/linux/transport/LinuxHostResolver.h"
#include "platform/linux/transport/LinuxTlsClient.h"
#include "platform/linux/transport/LinuxTransport.h"

namespace vantora::platform::linux {

using TlsTcpStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// `proceed(error)` is called after each step on the I/O thread. It returns the owner of the stream to
// go on with, or null when the step failed (it has reported the failure), its operation was abandoned or
// the owner is gone; `proceed` decides how strongly the lookup holds the owner, the later steps hold the
// owner it returned. `opened(owner)` runs after the handshake. `stream(owner)` is the owner's TLS stream.
// False, with nothing started, when OpenSSL refuses the peer verification settings.
template <typename Proceed, typename StreamOf, typename Opened>
bool OpenTlsConnection(TlsTcpStream& tls, const SecureEndpoint& endpoint,
                       const LinuxTransportDependencies& dependencies, HostLookupPoster post, Proceed proceed,
                       StreamOf stream, Opened opened) {
    if (!ConfigurePeerVerification(tls.native_handle(), endpoint)) {
        return false;
    }
    const auto timeout = dependencies.connectTimeout;
    ResolveHostAsync(
        endpoint.host, endpoint.port, std::move(post),
        [proceed, stream, opened, timeout](const boost::system::error_code& error, HostAddresses addresses) {
            auto owner = proceed(error);
            if (!owner) {
                return;
            }
            auto& socket = boost::beast::get_lowest_layer(stream(*owner));
            socket.expires_after(timeout);
            socket.async_connect(
                addresses, [owner, proceed, stream, opened, timeout](const boost::system::error_code& error,
                                                                     const boost::asio::ip::tcp::endpoint&) {
                    if (!proceed(error)) {
                        return;
                    }
                    TlsTcpStream& tls = stream(*owner);
                    boost::beast::get_lowest_layer(tls).expires_after(timeout);
                    tls.async_handshake(boost::asio::ssl::stream_base::client,
                                        [owner, proceed, opened](const boost::system::error_code& error) {
                                            if (proceed(error)) {
                                                opened(owner);
                                            }
                                        });
                });
        },
        dependencies.beforeHostLookup);
    return true;
}

}  // namespace vantora::platform::linux
