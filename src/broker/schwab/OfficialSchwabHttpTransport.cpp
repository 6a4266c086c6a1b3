/*
 * Sends one HTTPS request through an HTTP client created on first use, and fills a
 * SchwabHttpResponse with the status, any Retry-After value and, for status 200 only, a body
 * capped in size. Send checks the request first. It then builds a message whose body copy and
 * Authorization header a guard scrubs on every exit, and hands the async send to the shared await
 * routine. SchwabHttpCancellationRegistry ties that routine to the caller's cancellation object,
 * so a Cancel reaches the operation in flight under the single token RequestToken. Once the send
 * has started, a failure that follows a cancellation is reported as Cancelled rather than Failed.
 */
#include <optional>
#include <utility>

#include "broker/ActiveOperation.h"
#include "broker/BrokerTransport.h"
#include "broker/HttpClient.h"
#include "broker/ReconnectBackoff.h"
#include "broker/schwab/AsciiCase.h"
#include "broker/schwab/SchwabAuthorization.h"
#include "broker/schwab/SchwabHttpTransport.h"

namespace vantora::broker {
namespace {

using transport::ActiveOperationRegistry;
using transport::AsyncInfo;

// Each Send registers exactly one operation, so the registry accepts this token alone and rejects
// any other.
constexpr std::uint64_t RequestToken = 1;
// Fixed error texts: none of them includes the URL, the body or the header value.
constexpr std::string_view InvalidRequestText = "The Schwab HTTP request is invalid";
constexpr std::string_view PreparingText = "Preparing the Schwab HTTP request failed";
constexpr std::string_view ConfiguringText = "Configuring the Schwab HTTP request failed";
constexpr std::string_view InvalidAuthorizationText = "The Schwab authorization header is invalid";

// Lets the shared await routine register the operation in flight with one request's cancellation.
class SchwabHttpCancellationRegistry final : public ActiveOperationRegistry {
public:
    explicit SchwabHttpCancellationRegistry(SchwabHttpCancellation& cancellation) : cancellation_(cancellation) {}

    // Reports false as soon as the caller cancels, even for the right token.
    bool IsOperationCurrent(std::uint64_t token) override {
        return token == RequestToken && !cancellation_.IsCancelled();
    }
    // Returns whatever SetCallback reports, so a cancellation object that refuses the callback
    // makes registration fail; the callback holds its own share of the AsyncInfo.
    bool RegisterActiveOperation(std::uint64_t token, std::shared_ptr<AsyncInfo> info) override {
        if (token != RequestToken) {
            return false;
        }
        return cancellation_.SetCallback([info = std::move(info)] { transport::CancelOperation(info); });
    }
    // Ignores which operation ends: with one token per Send there is only one callback to clear.
    void UnregisterActiveOperation(const std::shared_ptr<AsyncInfo>&) override { cancellation_.ClearCallback(); }

private:
    SchwabHttpCancellation& cancellation_;
};

// Needs at least one byte after the scheme, so the bare scheme fails. The scheme is compared
// ignoring ASCII case, so an uppercase scheme passes.
bool StartsWithHttps(std::string_view url) noexcept {
    constexpr std::string_view Scheme = "https://";
    return url.size() > Scheme.size() && EqualsIgnoringAsciiCase(url.substr(0, Scheme.size()), Scheme);
}

// Exactly "Basic " or "Bearer " and credentials under the bearer token rule.
bool IsValidAuthorization(std::string_view value) noexcept {
    // The scheme word is case-sensitive and takes exactly one space; with a second space the
    // credentials would begin with 0x20 and fail the token rule.
    std::string_view credentials;
    if (value.starts_with("Basic ")) {
        credentials = value.substr(6);
    } else if (value.starts_with("Bearer ")) {
        credentials = value.substr(7);
    } else {
        return false;
    }
    return IsUsableBearerToken(credentials);
}

// Whatever happens, the copy of the body and the authorization header leave with the exchange.
class ScrubHttpRequest {
public:
    // Holds references only; in Send it is declared after message and content, so it is destroyed
    // before them.
    ScrubHttpRequest(transport::HttpRequestMessage& message, sensitive::SensitiveBuffer& content)
        : message_(message), content_(content) {}
    // Clears the buffer before the calls that may throw; any exception from them is swallowed so
    // the destructor never throws out of Send.
    ~ScrubHttpRequest() {
        content_.Clear();
        try {
            message_.RemoveHeader("Authorization");
            message_.DetachContent();
        } catch (...) {
        }
    }
    ScrubHttpRequest(const ScrubHttpRequest&) = delete;
    ScrubHttpRequest& operator=(const ScrubHttpRequest&) = delete;

private:
    transport::HttpRequestMessage& message_;
    sensitive::SensitiveBuffer& content_;
};

// Keeps one HTTP client across Sends; if creating it fails, the next Send tries again.
class OfficialSchwabHttpTransport final : public SchwabHttpTransport {
public:
    explicit OfficialSchwabHttpTransport(std::shared_ptr<transport::TransportFactory> transports)
        : transports_(std::move(transports)) {}

    SchwabHttpSendResult Send(const SchwabHttpRequest& request, SchwabHttpCancellation& cancellation,
                              SchwabHttpResponse& response, std::string& error) override {
        // Reset before any check, so every return, including early validation failures, leaves no
        // stale status, body or Retry-After.
        response.status = 0;
        response.body.Clear();
        response.retryAfter.reset();
        // maxResponseBytes must lie in 1..SchwabHttpMaxResponseBytes; a zero cap or a URL that is
        // not HTTPS fails before any client is created.
        if (request.url.empty() || request.operation.empty() || request.authorization.empty() ||
            request.maxResponseBytes < 1 || request.maxResponseBytes > SchwabHttpMaxResponseBytes ||
            !StartsWithHttps(request.url)) {
            error = InvalidRequestText;
            return SchwabHttpSendResult::Failed;
        }
        // Checked before any work, so a request cancelled in advance reports Cancelled and creates
        // no client.
        if (cancellation.IsCancelled()) {
            return SchwabHttpSendResult::Cancelled;
        }
        // Used once the send may be under way: a failure after a cancellation becomes Cancelled.
        const auto failed = [&cancellation] {
            return cancellation.IsCancelled() ? SchwabHttpSendResult::Cancelled : SchwabHttpSendResult::Failed;
        };
        try {
            if (!client_) {
                if (!transports_ || !(client_ = transports_->CreateHttpClient())) {
                    error = transport::FailedText(request.operation);
                    return SchwabHttpSendResult::Failed;
                }
            }
            // Any method other than SchwabHttpGet goes out as POST.
            transport::HttpRequestMessage message(
                request.method != SchwabHttpGet ? transport::HttpMethod::Post : transport::HttpMethod::Get,
                request.url);
            sensitive::SensitiveBuffer content;
            const ScrubHttpRequest scrub(message, content);
            if (!request.body.empty()) {
                // A body is accepted only with POST and a content type; copying it into the
                // sensitive buffer can also fail.
                if (request.method != SchwabHttpPost || request.contentType.empty() || !content.Assign(request.body)) {
                    error = PreparingText;
                    return SchwabHttpSendResult::Failed;
                }
                message.SetContent(content.Buffer());
                if (!message.TryAppendContentHeader("Content-Type", request.contentType)) {
                    error = ConfiguringText;
                    return SchwabHttpSendResult::Failed;
                }
            }
            // Checked before appending, so a malformed value never enters the message; for example
            // "Bearer" with no trailing space fails.
            if (!IsValidAuthorization(request.authorization) ||
                !message.TryAppendHeader("Authorization", request.authorization)) {
                error = InvalidAuthorizationText;
                return SchwabHttpSendResult::Failed;
            }
            SchwabHttpCancellationRegistry registry(cancellation);
            const auto sent = transport::AwaitRegisteredOperation(client_->SendRequestAsync(message), registry,
                                                                  RequestToken, request.operation, error);
            // An empty result keeps whatever error the await routine wrote; a result holding a
            // null response gets the generic failure text when error is still empty.
            if (!sent || !*sent) {
                if (sent && error.empty()) {
                    error = transport::FailedText(request.operation);
                }
                return failed();
            }
            transport::HttpResponseMessage& answer = **sent;
            response.status = answer.StatusCode();
            // Read for every status; ParseRetryAfterSeconds decides what an unparsable value
            // yields.
            if (const auto retryAfter = answer.Header("Retry-After")) {
                response.retryAfter = ParseRetryAfterSeconds(*retryAfter);
            }
            // Only status 200 reads a body; other statuses return Response with an empty body, and
            // a failed read clears any partial body.
            if (response.status == 200 &&
                !transport::ReadHttpResponseBody(answer, registry, RequestToken, request.maxResponseBytes,
                                                 request.operation, response.body, error, request.sensitive)) {
                response.body.Clear();
                return failed();
            }
            return SchwabHttpSendResult::Response;
        } catch (...) {
            response.body.Clear();
            error = transport::FailedText(request.operation);
            return failed();
        }
    }

private:
    std::shared_ptr<transport::TransportFactory> transports_;
    std::unique_ptr<transport::HttpClient> client_;  // made by the first Send
};

}  // namespace

// Exposes only the abstract interface; with a null factory every Send fails when it tries to
// create the client.
std::shared_ptr<SchwabHttpTransport> MakeOfficialSchwabHttpTransport(
    std::shared_ptr<transport::TransportFactory> transports) {
    return std::make_shared<OfficialSchwabHttpTransport>(std::move(transports));
}

}  // namespace vantora::broker
