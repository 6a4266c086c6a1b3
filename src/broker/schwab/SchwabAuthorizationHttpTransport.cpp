/*
 * Sends the form body of an authorization code exchange as a POST to the origin's token path over
 * the shared Schwab HTTP transport, and sorts every way the send can fail into a
 * TokenExchangeFailureKind. PostTokenRequest reports only what happened below HTTP: any status
 * that came back, 200 or not, is handed to the caller to judge. MakeTransportFailure pulls the
 * system error number and its words out of the transport's error text.
 */
#include "broker/schwab/SchwabAuthorizationHttpTransport.h"

#include <charconv>
#include <limits>

#include "broker/schwab/SchwabTokenResponse.h"

namespace vantora::broker {
namespace {

constexpr std::string_view TokenPath = "/v1/oauth/token";
constexpr std::string_view ExchangeOperation = "Exchanging the Schwab authorization code";
constexpr std::string_view TooLargeSuffix = " exceeds the supported size";

}  // namespace

TokenExchangeTransportFailure MakeTransportFailure(TokenExchangeFailureKind kind, std::string_view errorText) {
    TokenExchangeTransportFailure failure{kind, 0, false, {}};
    constexpr std::string_view Marker = " with system error ";
    // Text without the marker gives a failure with only the kind set and errorNumberKnown false.
    const std::size_t at = errorText.find(Marker);
    if (at == std::string_view::npos)
        return failure;
    std::string_view number = errorText.substr(at + Marker.size());
    std::string_view words;
    // Example: "10060 (timed out)" has its space and parenthesis at 5, so words is the 9
    // characters from 7, "timed out", and number is "10060".
    if (const std::size_t open = number.find(" ("); open != std::string_view::npos && number.ends_with(')')) {
        words = number.substr(open + 2, number.size() - open - 3);
        number = number.substr(0, open);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The first digit must sit at position 0 or 1, which allows one leading minus sign, and the
    // whole number must parse and fit in 32 bits. So "-5" is kept, while "4294967296" leaves
    // errorNumberKnown false.
    const bool digits = !number.empty() && number.find_first_of("0123456789") <= 1;
    if (error == std::errc() && end == number.data() + number.size() && digits && !number.starts_with('+') &&
        value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
        failure.errorNumber = static_cast<std::int32_t>(value);
        failure.errorNumberKnown = true;
        failure.errorWords = words;
    }
    return failure;
}

SchwabAuthorizationHttpTransport::SchwabAuthorizationHttpTransport(std::shared_ptr<SchwabHttpTransport> http,
                                                                   std::string origin)
    : http_(std::move(http)), tokenUrl_(std::move(origin) + std::string(TokenPath)) {}

bool SchwabAuthorizationHttpTransport::PostTokenRequest(const TokenExchangeRequest& request,
                                                        SchwabHttpCancellation& cancellation,
                                                        TokenExchangeResponse& response,
                                                        TokenExchangeTransportFailure& failure) {
    // Every output is reset first, so a caller never reads a status, body or failure left over
    // from an earlier exchange.
    failure = {};
    response.status = 0;
    response.body.Clear();
    if (!http_) {
        failure.kind = TokenExchangeFailureKind::RequestConfiguration;
        return false;
    }
    if (request.body.empty()) {
        failure.kind = TokenExchangeFailureKind::RequestPreparation;
        return false;
    }
    SchwabHttpRequest http;
    http.method = SchwabHttpPost;
    http.url = tokenUrl_;
    http.authorization = request.authorization;
    http.contentType = "application/x-www-form-urlencoded";
    http.body = request.body;
    http.operation = ExchangeOperation;
    http.maxResponseBytes = TokenResponseMaxBytes;
    http.sensitive = true;
    SchwabHttpResponse answer;
    std::string error;
    const SchwabHttpSendResult sent = http_->Send(http, cancellation, answer, error);
    // Every result other than Response lands here. The suffix test comes first because a body that
    // was too large can still carry a status, and a nonzero status alone means the headers arrived
    // but the body could not be read.
    if (sent != SchwabHttpSendResult::Response) {
        // A response that had arrived but whose body could not be read or was too large.
        const auto kind = error.ends_with(TooLargeSuffix) ? TokenExchangeFailureKind::ResponseTooLarge
                          : answer.status != 0            ? TokenExchangeFailureKind::ResponseReadFailed
                                                          : TokenExchangeFailureKind::Transport;
        failure = MakeTransportFailure(kind, error);
        return false;
    }
    // The status is passed through as received; the body is moved only on this path.
    response.status = answer.status;
    response.body = std::move(answer.body);
    return true;
}

}  // namespace vantora::broker
