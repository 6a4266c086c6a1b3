#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "broker/HttpClient.h"
#include "broker/MessageWebSocket.h"
#include "broker/TransportFactory.h"

namespace vantora::platform::linux {

// What the HTTP and WebSocket clients are built with. Only tests change it.
struct LinuxTransportDependencies {
    // PEM certificates trusted besides the system store (a test CA); empty in production.
    std::string additionalCertificateAuthorities;
    std::chrono::milliseconds connectTimeout{15000};   // TCP connect, and then the TLS handshake
    std::chrono::milliseconds responseTimeout{30000};  // from sending to the response headers; each body read
    std::chrono::milliseconds pingInterval{20000};
    std::chrono::milliseconds idleTimeout{60000};  // a WebSocket without any frame for this long has failed
    std::chrono::milliseconds closeTimeout{1000};  // a WebSocket's wait for the peer's close answer
    // Tests only: runs on a host lookup's own thread before the lookup, to hold it.
    std::function<void(const std::string& host)> beforeHostLookup;
};

LinuxTransportDependencies DefaultTransportDependencies();

// Each client runs one I/O thread. An HTTP client's is joined when the client is destroyed; a WebSocket's
// ends its close handshake after the socket has gone and is joined by the last of the factory and the
// sockets it made to go.
std::unique_ptr<broker::transport::HttpClient> CreateLinuxHttpClient(const LinuxTransportDependencies& dependencies);
std::shared_ptr<broker::transport::TransportFactory> CreateLinuxTransportFactory(
    LinuxTransportDependencies dependencies);

}  // namespace vantora::platform::linux
