#include <string>
#include <utility>

#include "broker/TextEncoders.h"
#include "broker/schwab/SchwabClientImplementation.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

constexpr std::size_t MaxRefreshTokenBytes = 21832;  // 21832 * 3 + 39 = 65535, the largest body

struct RefreshFailureEvent {
    std::string_view stage;
    std::string_view message;
};

std::optional<RefreshFailureEvent> RefreshFailureEventFor(TokenResponseParseResult code) {
    switch (code) {
    case TokenResponseParseResult::Accepted:
        return RefreshFailureEvent{"token_refresh_failed", "Schwab access-token refresh failed"};
    case TokenResponseParseResult::BodyTooLarge:
        return RefreshFailureEvent{"token_refresh_response_too_large",
                                   "The Schwab token refresh response exceeds the supported size"};
    case TokenResponseParseResult::InvalidContext:
    case TokenResponseParseResult::Malformed:
        return RefreshFailureEvent{"token_refresh_response_invalid",
                                   "Schwab returned an invalid token refresh response"};
    case TokenResponseParseResult::ProviderError:
        return RefreshFailureEvent{"token_refresh_response_provider_error",
                                   "Schwab rejected the token refresh response"};
    case TokenResponseParseResult::MissingAccessToken:
        return RefreshFailureEvent{"token_refresh_response_missing_access_token",
                                   "The Schwab token refresh response is missing an access token"};
    case TokenResponseParseResult::MissingRefreshToken:
        return RefreshFailureEvent{"token_refresh_response_missing_refresh_token",
                                   "The Schwab token refresh response is missing a refresh token"};
    case TokenResponseParseResult::InvalidTokenType:
        return RefreshFailureEvent{"token_refresh_response_unsupported_type",
                                   "The Schwab token refresh response has an unsupported token type"};
    case TokenResponseParseResult::InvalidExpiry:
    case TokenResponseParseResult::AuthorizationExpired:
        return RefreshFailureEvent{"token_refresh_response_invalid_expiration",
                                   "The Schwab token refresh response has an invalid expiration"};
    }
    return std::nullopt;
}

}  // namespace

bool IsAccessTokenDue(std::int64_t expiry, std::int64_t now) noexcept {
    return expiry <= 0 || now < 0 || now >= expiry || expiry - now <= 60;
}

std::uint8_t SchwabMarketDataClient::Implementation::RefreshAccessToken(std::uint64_t token, bool force,
                                                                        SchwabTokenSet& tokens, std::int32_t& status,
                                                                        TokenResponseParseResult& parseResult,
                                                                        SchwabFailure& error) {
    status = 0;
    parseResult = TokenResponseParseResult::Accepted;
    const auto now = dependencies.clock->Now();
    if (!now || *now < 0) {
        error.Set("The system clock is invalid", false);
        return RefreshFailed;
    }
    const auto& credentials = session->credentials;
    if (!force && !session->tokens.accessToken.empty() && !IsAccessTokenDue(session->tokens.accessExpiry, *now)) {
        return RefreshCurrent;
    }
    if (credentials.refreshToken.empty() || *now >= credentials.refreshExpiry) {
        error.Set("Charles Schwab authorization has expired", false);
        return RefreshSignInRequired;
    }

    sensitive::SensitiveString authorization;
    sensitive::SensitiveString body;
    try {
        if (!BuildSchwabBasicAuthorization(credentials, authorization)) {
            error.Set("Encoding the Schwab application credentials failed", false);
            return RefreshFailed;
        }
        if (credentials.refreshToken.size() > MaxRefreshTokenBytes) {
            error.Set("The Schwab token refresh request is too large", false);
            return RefreshFailed;
        }
        body.append("grant_type=refresh_token&refresh_token=");
        AppendPercentEncoded(credentials.refreshToken.view(), body);
    } catch (...) {
        error.Set("Preparing the Schwab token refresh failed", false);
        return RefreshFailed;
    }

    const std::string url = dependencies.apiOrigin + "/v1/oauth/token";
    SchwabHttpRequest request;
    request.method = SchwabHttpPost;
    request.url = url;
    request.authorization = authorization.view();
    request.contentType = "application/x-www-form-urlencoded";
    request.body = body.view();
    request.operation = "Refreshing the Schwab access token";
    request.maxResponseBytes = SchwabHttpMaxResponseBytes;
    request.sensitive = true;
    SchwabHttpResponse response;
    std::string transportError;
    const SchwabHttpSendResult sent = SendRequest(token, request, response, transportError);
    if (sent == SchwabHttpSendResult::Cancelled) {
        return RefreshCancelled;
    }
    if (sent == SchwabHttpSendResult::Failed) {
        error.Set(std::move(transportError), true);
        return RefreshFailed;
    }
    status = response.status;
    if (status == 200) {
        TokenResponseContext context;
        context.kind = TokenResponseKind::RefreshToken;
        context.now = *now;
        context.storedRefreshExpiry = credentials.refreshExpiry;
        parseResult = ParseTokenResponse(response.body.view(), context, tokens);
        if (parseResult != TokenResponseParseResult::Accepted) {
            error.Set("Charles Schwab returned an invalid token refresh response", false);
            return RefreshFailed;
        }
        return RefreshDone;
    }
    if (status == 400 || status == 401) {
        error.Set("Charles Schwab sign-in is required", false);
        return RefreshSignInRequired;
    }
    error.Set("Refreshing the Schwab access token returned HTTP status " + std::to_string(status),
              IsTransientHttpStatus(status));
    return RefreshFailed;
}

std::uint8_t SchwabMarketDataClient::Implementation::EnsureAccessToken(const SubscriptionRequest& request, bool force,
                                                                       SchwabFailure& error) {
    const std::string_view symbol =
        request.symbols.empty() ? std::string_view() : std::string_view(request.symbols.front());
    LogSchwabEvent(DiagnosticLevel::Info, "token_refresh_check_started", symbol,
                   "Checking the Schwab access-token session");
    SchwabTokenSet scratch;
    std::int32_t status = 0;
    TokenResponseParseResult parseResult = TokenResponseParseResult::Accepted;
    const std::uint8_t result = RefreshAccessToken(request.generation, force, scratch, status, parseResult, error);
    switch (result) {
    case RefreshCurrent:
        LogSchwabEvent(DiagnosticLevel::Info, "access_token_current", symbol, "The Schwab access token is current");
        return TokenCheckCurrent;
    case RefreshDone: {
        const std::uint8_t commit = CommitRotatedCredentials(request.generation, scratch, error);
        if (commit == CommitStale) {
            return TokenCheckStale;
        }
        if (commit == CommitFailed) {
            LogSchwabEvent(DiagnosticLevel::Error, "token_refresh_commit_failed", symbol,
                           "The refreshed Schwab authorization could not be committed");
            return TokenCheckFailed;
        }
        LogSchwabEvent(DiagnosticLevel::Info, "token_refresh_complete", symbol,
                       "The Schwab access token was refreshed");
        return TokenCheckRefreshed;
    }
    case RefreshSignInRequired:
        LogSchwabEvent(DiagnosticLevel::Warning, "token_refresh_authorization_required", symbol,
                       status != 0
                           ? "Schwab access-token refresh requires sign-in after HTTP status " + std::to_string(status)
                           : std::string("The saved Schwab authorization has expired"));
        return TokenCheckSignInRequired;
    case RefreshFailed:
        ReportTokenRefreshFailure(request, parseResult);
        return TokenCheckFailed;
    default:
        return TokenCheckStale;
    }
}

void SchwabMarketDataClient::Implementation::ReportTokenRefreshFailure(const SubscriptionRequest& request,
                                                                       TokenResponseParseResult code) {
    if (const auto event = RefreshFailureEventFor(code)) {
        LogSchwabEvent(DiagnosticLevel::Error, event->stage,
                       request.symbols.empty() ? std::string_view() : std::string_view(request.symbols.front()),
                       event->message);
    }
}

// The save runs without stateMutex, so a slow or locked keyring holds up only this worker, never the UI
// thread's SetSymbols, Stop or TryGetSnapshot. Once Schwab has rotated the refresh token the old one is
// dead, so a saved rotation is taken into the session even when the request was superseded meanwhile.
std::uint8_t SchwabMarketDataClient::Implementation::CommitRotatedCredentials(std::uint64_t token,
                                                                              SchwabTokenSet& tokens,
                                                                              SchwabFailure& error) {
    if (!tokens.refreshToken.empty()) {
        SchwabCredentials rotated;
        try {
            rotated.appKey.assign(session->credentials.appKey.view());
            rotated.appSecret.assign(session->credentials.appSecret.view());
            rotated.callbackUrl.assign(session->credentials.callbackUrl.view());
            rotated.refreshToken.assign(tokens.refreshToken.view());
            rotated.refreshExpiry = tokens.refreshExpiry;
        } catch (...) {
            error.Set("Preparing the rotated Schwab credentials failed", false);
            return CommitFailed;
        }
        if (!persistence) {
            error.Set("The rotated Schwab refresh token cannot be persisted", false);
            return CommitFailed;
        }
        if (!persistence->Save(rotated)) {
            error.Set("Saving the rotated Schwab refresh token failed", false);
            return CommitFailed;
        }
        session->credentials = std::move(rotated);
        tokens.refreshToken.Reset();
        tokens.refreshExpiry = 0;
    }
    session->tokens = std::move(tokens);
    return IsOperationCurrent(token) ? CommitDone : CommitStale;
}

bool SchwabMarketDataClient::Implementation::HandleTokenCheckResult(const SubscriptionRequest& request,
                                                                    const std::vector<Quote>& rows, std::uint8_t result,
                                                                    SchwabFailure& error) {
    switch (result) {
    case TokenCheckCurrent:
    case TokenCheckRefreshed:
        return true;
    case TokenCheckSignInRequired:
        PublishSignInRequired(request, rows, std::move(error.text));
        return false;
    case TokenCheckFailed:
        EndWithFailure(request, rows, std::move(error));
        return false;
    default:
        return false;
    }
}

}  // namespace vantora::broker
