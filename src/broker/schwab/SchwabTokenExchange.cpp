/*
 * Turns a returned authorization code into a saved Schwab refresh token on a worker thread and
 * reports how it went. BuildTokenExchangeRequest checks the code and credentials and forms the
 * Basic header and form body. RunTokenExchange posts that request through transport_, parses the
 * answer with ParseTokenResponse and saves the new credentials through persistence_. Before
 * posting and again before saving, it checks under mutex_ that the coordinator is not closing and
 * that sessionId_ still matches, so a superseded exchange neither sends nor saves.
 * FinishTokenExchange clears the registered cancellation and busy_, keeps the result only for the
 * live session and then reports it; the credentials and URL fields are wiped last.
 */
#include <string>

#include "broker/TextEncoders.h"
#include "broker/schwab/SchwabAuthorization.h"
#include "broker/schwab/SchwabAuthorizationCoordinatorImplementation.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

// Longest authorization code accepted; a longer code fails BuildTokenExchangeRequest before any
// encoding.
constexpr std::size_t CodeMaxBytes = 8192;

// Pairs a diagnostic stage key with its human message; both fields view string literals, so they
// stay valid after the function that returned them ends.
struct StageText {
    std::string_view stage;
    std::string_view message;
};

// Picks the report text for a transport failure; kinds without a case of their own fall to the
// general transport message.
StageText TransportFailureText(TokenExchangeFailureKind kind) {
    switch (kind) {
    case TokenExchangeFailureKind::RequestConfiguration:
        return {"token_exchange_request_configuration_failed", "Configuring the Schwab authorization request failed"};
    case TokenExchangeFailureKind::RequestPreparation:
        return {"token_exchange_request_preparation_failed", "Preparing the Schwab authorization request failed"};
    case TokenExchangeFailureKind::ResponseTooLarge:
        return {"token_exchange_response_too_large", "The Schwab token response exceeds the supported size"};
    case TokenExchangeFailureKind::ResponseReadFailed:
        return {"token_exchange_response_read_failed", "Reading the Schwab token response failed"};
    default:
        return {"token_exchange_transport_failed", "The Schwab authorization exchange transport failed"};
    }
}

// Maps a parse result to its report text. Accepted, InvalidContext and Malformed all read as a
// generic invalid response, and InvalidExpiry shares one text with AuthorizationExpired. nullopt
// comes back only for a value outside the listed enumerators.
std::optional<StageText> ParseFailureText(TokenResponseParseResult result) {
    switch (result) {
    case TokenResponseParseResult::BodyTooLarge:
        return StageText{"token_response_too_large", "The Schwab authorization response exceeds the supported length"};
    case TokenResponseParseResult::ProviderError:
        return StageText{"token_response_provider_error", "Schwab rejected the authorization response"};
    case TokenResponseParseResult::MissingAccessToken:
        return StageText{"token_response_missing_access_token",
                         "The Schwab authorization response is missing an access token"};
    case TokenResponseParseResult::MissingRefreshToken:
        return StageText{"token_response_missing_refresh_token",
                         "The Schwab authorization response is missing a refresh token"};
    case TokenResponseParseResult::InvalidTokenType:
        return StageText{"token_response_unsupported_type",
                         "The Schwab authorization response has an unsupported token type"};
    case TokenResponseParseResult::InvalidExpiry:
    case TokenResponseParseResult::AuthorizationExpired:
        return StageText{"token_response_invalid_expiration",
                         "The Schwab authorization response has an invalid expiration"};
    case TokenResponseParseResult::Accepted:
    case TokenResponseParseResult::InvalidContext:
    case TokenResponseParseResult::Malformed:
        return StageText{"token_response_invalid", "Schwab returned an invalid authorization response"};
    }
    return std::nullopt;
}

}  // namespace

// Fills request only on success: the header and body are built in locals and moved in at the end,
// so on any false return request keeps what it held. The code must be 1 to 8192 bytes of printable
// ASCII (0x20-0x7E), and allocation failures while building are caught and become false. The body
// is a form holding grant_type=authorization_code, the percent-encoded code and the
// percent-encoded callback URL as redirect_uri.
bool BuildTokenExchangeRequest(const SchwabCredentials& credentials, std::string_view code,
                               TokenExchangeRequest& request) {
    if (!ValidateSchwabCredentials(credentials) || code.empty() || code.size() > CodeMaxBytes)
        return false;
    for (const char byte : code) {
        if (static_cast<unsigned char>(byte) < 32 || static_cast<unsigned char>(byte) > 126)
            return false;
    }
    try {
        sensitive::SensitiveString authorization;
        if (!BuildSchwabBasicAuthorization(credentials, authorization))
            return false;
        sensitive::SensitiveString body;
        body += "grant_type=authorization_code&code=";
        AppendPercentEncoded(code, body);
        body += "&redirect_uri=";
        AppendPercentEncoded(credentials.callbackUrl, body);
        request.authorization = std::move(authorization);
        request.body = std::move(body);
        return true;
    } catch (...) {
        return false;
    }
}

// Thread entry point: blocks on startLatch until the starter releases it, then runs the exchange
// on the thread's own arguments, which are freed when this returns.
void SchwabAuthorizationCoordinator::Implementation::RunTokenExchangeThread(
    std::unique_ptr<TokenExchangeThreadArguments> arguments) noexcept {
    arguments->startLatch->wait();
    arguments->coordinator->RunTokenExchange(arguments->sessionId, arguments->now, arguments->credentials,
                                             arguments->fields);
}

// Never throws: an exception inside run becomes ExchangeNotCompleted with the result's tokens
// wiped, and FinishTokenExchange then runs on every path.
void SchwabAuthorizationCoordinator::Implementation::RunTokenExchange(std::uint64_t sessionId, std::int64_t now,
                                                                      SchwabCredentials& credentials,
                                                                      ReturnedUrlFields& fields) noexcept {
    SchwabAuthorizationResult result;
    result.sessionId = sessionId;
    try {
        TokenExchangeRequest request;
        TokenExchangeResponse response;
        SchwabTokenSet tokens;
        // Each failure returns from the lambda with the outcome and any failure detail already in
        // result, so the wipe and finish steps below run exactly once whatever happened.
        const auto run = [&] {
            if (!BuildTokenExchangeRequest(credentials, fields.code, request)) {
                result.outcome = AuthorizationOutcome::InvalidTokenResponse;
                return;
            }
            // The cancellation is registered under the same lock as the session check, so a close
            // seen here stops the exchange before anything is sent; FinishTokenExchange clears the
            // registration.
            auto cancellation = std::make_shared<SchwabHttpCancellation>();
            {
                const std::lock_guard lock(mutex_);
                if (closing_ || sessionId != sessionId_)
                    return;
                registeredOperation_ = cancellation;
            }
            const bool posted = transport_ != nullptr &&
                                transport_->PostTokenRequest(request, *cancellation, response, result.transportFailure);
            // The header and body carry the client secret and the code, so they are cleared as
            // soon as the post returns, whatever its result.
            request.authorization.Reset();
            request.body.Reset();
            if (!posted) {
                // With no transport, the failure is recorded as a configuration failure so the
                // report shows the configuration message.
                if (transport_ == nullptr)
                    result.transportFailure.kind = TokenExchangeFailureKind::RequestConfiguration;
                return;
            }
            result.httpStatus = response.status;
            // Any status other than 200, including other 2xx codes, counts as a rejection; the
            // status is kept for the report.
            if (response.status != 200) {
                result.outcome = AuthorizationOutcome::HttpStatusRejected;
                return;
            }
            // The context {AuthorizationCode, now, 0} fits a code grant, which needs a stored
            // refresh expiry of 0; the parsed refresh expiry becomes now plus seven days.
            result.tokenParseResult =
                ParseTokenResponse(response.body, {TokenResponseKind::AuthorizationCode, now, 0}, tokens);
            response.body.Reset();
            if (result.tokenParseResult != TokenResponseParseResult::Accepted) {
                result.outcome = AuthorizationOutcome::InvalidTokenResponse;
                return;
            }
            // The refresh token moves into credentials so that it gets saved; tokens keeps the
            // access token and expiries, and its refresh token is left moved-from.
            credentials.refreshToken = std::move(tokens.refreshToken);
            credentials.refreshExpiry = tokens.refreshExpiry;
            {
                // Checked again after the network call and the parse, since the session may have
                // closed or changed meanwhile; a stale exchange saves nothing.
                const std::lock_guard lock(mutex_);
                if (closing_ || sessionId != sessionId_)
                    return;
            }
            // Saved outside the mutex: the UI thread takes it each frame and a keyring call may wait
            // seconds. A sign-out waits for the exchange to end before it deletes what was saved.
            if (persistence_ != nullptr && persistence_->Save(credentials)) {
                // Tokens go into the result only when the save succeeded; on SaveFailed they stay
                // in tokens and are wiped below.
                result.outcome = AuthorizationOutcome::Complete;
                result.tokens = std::move(tokens);
            } else {
                result.outcome = AuthorizationOutcome::SaveFailed;
            }
        };
        run();
        // Clears whatever run left in tokens; on Complete they were already moved into result.
        tokens.Wipe();
    } catch (...) {
        result.outcome = AuthorizationOutcome::ExchangeNotCompleted;
        result.tokens.Wipe();
    }
    // Finishing comes before the wipes so the stored result exists first; credentials and fields
    // are wiped whether or not the result was kept.
    FinishTokenExchange(sessionId, result);
    credentials.Wipe();
    fields.Wipe();
}

void SchwabAuthorizationCoordinator::Implementation::FinishTokenExchange(std::uint64_t sessionId,
                                                                         SchwabAuthorizationResult& result) noexcept {
    // Clearing registeredOperation_ and busy_ happens even for a stale session, so a new exchange
    // can start. The result moves into storedResult_ only for the live, non-closing session;
    // otherwise its tokens are wiped and nothing is reported. Reporting runs after the lock is
    // released.
    bool stored = false;
    {
        const std::lock_guard lock(mutex_);
        registeredOperation_.reset();
        busy_ = false;
        if (!closing_ && sessionId == sessionId_) {
            storedResult_.reset();
            storedResult_.emplace(std::move(result));
            // The report below reads the failure, whose words moved with the result.
            result.transportFailure = storedResult_->transportFailure;
            stored = true;
        }
    }
    if (stored)
        ReportExchangeResult(result);
    else
        result.tokens.Wipe();
}

// Logs one diagnostic per outcome and swallows any exception from building the messages, which
// keeps the noexcept promise; ProviderDenied logs nothing here.
void SchwabAuthorizationCoordinator::Implementation::ReportExchangeResult(
    const SchwabAuthorizationResult& result) noexcept {
    try {
        switch (result.outcome) {
        case AuthorizationOutcome::Complete:
            Report(DiagnosticLevel::Info, "authorization_complete", "Schwab authorization completed");
            return;
        case AuthorizationOutcome::ProviderDenied:
            return;
        case AuthorizationOutcome::ExchangeNotCompleted: {
            const StageText text = TransportFailureText(result.transportFailure.kind);
            std::string message(text.message);
            // Example: ResponseReadFailed with error number 104 and the words "Connection reset by
            // peer" gives "Reading the Schwab token response failed with system error 104
            // (Connection reset by peer)".
            if (result.transportFailure.errorNumberKnown) {
                message += " with system error " + std::to_string(result.transportFailure.errorNumber);
                if (!result.transportFailure.errorWords.empty())
                    message += " (" + result.transportFailure.errorWords + ")";
            }
            Report(DiagnosticLevel::Error, text.stage, message);
            return;
        }
        case AuthorizationOutcome::HttpStatusRejected:
            Report(DiagnosticLevel::Error, "token_exchange_http_failed",
                   "The Schwab authorization exchange returned HTTP status " + std::to_string(result.httpStatus));
            return;
        case AuthorizationOutcome::InvalidTokenResponse:
            // A parse result outside the listed cases logs nothing.
            if (const auto text = ParseFailureText(result.tokenParseResult))
                Report(DiagnosticLevel::Error, text->stage, text->message);
            return;
        case AuthorizationOutcome::SaveFailed:
            Report(DiagnosticLevel::Error, "credential_persistence_failed",
                   "Schwab authorization could not be saved securely");
            return;
        }
    } catch (...) {
    }
}

}  // namespace vantora::broker
