#pragma once

#include <memory>

#include "broker/HttpClient.h"
#include "broker/MessageWebSocket.h"

namespace vantora::broker::transport {

// Handed to the provider clients in their dependencies records; each call gives a new client.
class TransportFactory {
public:
    virtual ~TransportFactory() = default;
    virtual std::unique_ptr<HttpClient> CreateHttpClient() = 0;
    virtual std::shared_ptr<MessageWebSocket> CreateMessageWebSocket() = 0;
};

}  // namespace vantora::broker::transport
