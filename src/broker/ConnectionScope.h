#pragma once

#include <memory>
#include <utility>

#include "broker/BrokerTransport.h"
#include "broker/MessageWebSocket.h"
#include "broker/SocketInbox.h"

namespace vantora::broker::transport {

// Ends a stream session's hold on its connection however the session ends: the client's control block
// lets go of the socket and inbox (unless a newer session owns them by now), then the socket is closed.
// Client is a provider's implementation with ReleaseConnection(socket, inbox).
template <typename Client>
class ConnectionScope {
public:
    ConnectionScope(Client& client, std::shared_ptr<MessageWebSocket> socket, std::shared_ptr<SocketInbox> inbox)
        : client_(client), socket_(std::move(socket)), inbox_(std::move(inbox)) {}
    ~ConnectionScope() {
        client_.ReleaseConnection(socket_, inbox_);
        CloseSocket(socket_);
    }
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;

private:
    Client& client_;
    std::shared_ptr<MessageWebSocket> socket_;
    std::shared_ptr<SocketInbox> inbox_;
};

}  // namespace vantora::broker::transport
