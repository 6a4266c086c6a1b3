#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "broker/SensitiveString.h"
#include "broker/schwab/SchwabHttpTransport.h"

namespace vantora::broker {

// The Authorization header value and the form body of one code exchange.
struct TokenExchangeRequest {
    sensitive::SensitiveString authorization;
    sensitive::SensitiveString body;
};

struct TokenExchangeResponse {
    std::int32_t status = 0;
    sensitive::SensitiveString body;  // only for status 200
};

enum class TokenExchangeFailureKind : std::uint8_t {
    None = 0,
    RequestConfiguration = 1,
    RequestPreparation = 2,
    Transport = 3,
    ResponseTooLarge = 4,
    ResponseReadFailed = 5,
};

// What went wrong below HTTP; errorNumber is the system, Asio or OpenSSL error value when known.
struct TokenExchangeTransportFailure {
    TokenExchangeFailureKind kind = TokenExchangeFailureKind::None;
    std::int32_t errorNumber = 0;
    bool errorNumberKnown = false;
    std::string errorWords;  // the system's words for the number, when the text gave them
};

// Reads the kind's error value from a transport text ending in " with system error " and a number,
// optionally followed by the system's words in parentheses.
TokenExchangeTransportFailure MakeTransportFailure(TokenExchangeFailureKind kind, std::string_view errorText);

// Posts the code exchange to the token endpoint. The cancellation lets the UI thread end it early.
class ISchwabAuthorizationHttpTransport {
public:
    virtual ~ISchwabAuthorizationHttpTransport() = default;
    virtual bool PostTokenRequest(const TokenExchangeRequest& request, SchwabHttpCancellation& cancellation,
                                  TokenExchangeResponse& response, TokenExchangeTransportFailure& failure) = 0;
};

// Over the shared Schwab HTTP transport, whose response time-out bounds every exchange.
class SchwabAuthorizationHttpTransport final : public ISchwabAuthorizationHttpTransport {
public:
    SchwabAuthorizationHttpTransport(std::shared_ptr<SchwabHttpTransport> http, std::string origin);
    bool PostTokenRequest(const TokenExchangeRequest& request, SchwabHttpCancellation& cancellation,
                          TokenExchangeResponse& response, TokenExchangeTransportFailure& failure) override;

private:
    std::shared_ptr<SchwabHttpTransport> http_;
    std::string tokenUrl_;
};

}  // namespace vantora::broker
