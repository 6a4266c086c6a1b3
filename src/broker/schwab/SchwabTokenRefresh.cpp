/*
 * Keeps a live Schwab market-data session's access token current and persists any refresh token
 * that Schwab rotates. EnsureAccessToken calls RefreshAccessToken, which uses the clock to decide
 * whether a refresh is needed, posts the refresh-token grant through SendRequest and parses the
 * answer into a scratch token set. On success, CommitRotatedCredentials moves those tokens into
 * session and, if the refresh token changed, hands a copy to the saver. FollowCredentialSave is
 * polled afterwards to log the save outcome and, on heartbeats, retry a failed save with backoff.
 * HandleTokenCheckResult turns the check result into continue or stop, and IsOperationCurrent lets
 * a stop or a newer request cut a refresh short.
 */
#include <string>
#include <utility>

#include "broker/TextEncoders.h"
#include "broker/schwab/SchwabClientImplementation.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

// Checked before encoding: percent-encoding can triple each byte, and 39 is the length of the
// fixed grant_type prefix, so the longest accepted token keeps the body within 65535 bytes.
constexpr std::size_t MaxRefreshTokenBytes = 21832;  // 21832 * 3 + 39 = 65535, the largest body

struct RefreshFailureEvent {
    std::string_view stage;
    std::string_view message;
};

// Accepted maps to the generic refresh failure because RefreshAccessToken leaves parseResult at
// Accepted for failures that are not parse failures, such as a bad clock, a transport error or an
// HTTP status, so those still log one event.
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

// True when there is no positive expiry, the clock is negative, the token has expired, or 60
// seconds or less remain. Example: expiry 1000 and now 950 leave 50, so the token is due; now 900
// leaves 100, so it is not. The subtraction only runs with now >= 0 and now < expiry, so it cannot
// overflow.
bool IsAccessTokenDue(std::int64_t expiry, std::int64_t now) noexcept {
    return expiry <= 0 || now < 0 || now >= expiry || expiry - now <= 60;
}

// The status and parseResult outputs are reset first, so a caller sees 0 and Accepted unless an
// HTTP answer or a parse set them; tokens is written only by an accepted parse.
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
    // Without force, a non-empty access token that is not yet due is kept and nothing is sent.
    if (!force && !session->tokens.accessToken.empty() && !IsAccessTokenDue(session->tokens.accessExpiry, *now)) {
        return RefreshCurrent;
    }
    // An empty refresh token, or one at or past its saved expiry, cannot be refreshed, so the user
    // must sign in again.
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
        // The size is checked before the body grows, so an oversized token fails without building
        // the request.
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

    // request holds views into url, authorization and body, so these locals must outlive
    // SendRequest.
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
    // A stop or a new list that came first leaves nothing sent.
    if (!IsOperationCurrent(token)) {
        return RefreshCancelled;
    }
    const SchwabHttpSendResult sent = SendRequest(token, request, response, transportError);
    // A cancel during the send returns CutOff rather than Cancelled, because the request may
    // already have reached Schwab.
    if (sent == SchwabHttpSendResult::Cancelled) {
        return RefreshCutOff;
    }
    if (sent == SchwabHttpSendResult::Failed) {
        // Transport failures pass true to Set, the same argument that IsTransientHttpStatus
        // supplies for HTTP failures below.
        error.Set(std::move(transportError), true);
        return RefreshFailed;
    }
    status = response.status;
    if (status == 200) {
        TokenResponseContext context;
        context.kind = TokenResponseKind::RefreshToken;
        context.now = *now;
        // The stored refresh expiry goes into the context: a refresh answer keeps it as the
        // refresh expiry, and a clock past it parses as AuthorizationExpired.
        context.storedRefreshExpiry = credentials.refreshExpiry;
        parseResult = ParseTokenResponse(response.body.view(), context, tokens);
        if (parseResult != TokenResponseParseResult::Accepted) {
            error.Set("Charles Schwab returned an invalid token refresh response", false);
            return RefreshFailed;
        }
        return RefreshDone;
    }
    // 400 and 401 mean Schwab no longer accepts the refresh token, so sign-in is asked for instead
    // of a retry.
    if (status == 400 || status == 401) {
        error.Set("Charles Schwab sign-in is required", false);
        return RefreshSignInRequired;
    }
    // Any other status is a failure that carries response.retryAfter and whether the status counts
    // as transient.
    error.Set("Refreshing the Schwab access token returned HTTP status " + std::to_string(status),
              IsTransientHttpStatus(status), response.retryAfter);
    return RefreshFailed;
}

// Logs under the request's first symbol, or an empty symbol when the list is empty. Refreshed
// tokens go into a local scratch set and reach the session only through CommitRotatedCredentials.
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
        // A request superseded after the commit returns Stale without a log, though the session
        // already holds the new tokens.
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
        // status is 0 when the sign-in need came from the saved expiry rather than from an HTTP
        // answer, and that choice picks the message.
        LogSchwabEvent(DiagnosticLevel::Warning, "token_refresh_authorization_required", symbol,
                       status != 0
                           ? "Schwab access-token refresh requires sign-in after HTTP status " + std::to_string(status)
                           : std::string("The saved Schwab authorization has expired"));
        return TokenCheckSignInRequired;
    case RefreshFailed:
        // The failure text comes from parseResult, which is still Accepted for failures that were
        // not parse failures and so gives the generic event.
        ReportTokenRefreshFailure(request, parseResult);
        return TokenCheckFailed;
    case RefreshCutOff:
        // Schwab may have rotated the refresh token in the answer that never came, and retired the one saved.
        LogSchwabEvent(DiagnosticLevel::Error, "token_refresh_cut_off", symbol,
                       "A Schwab token refresh was cut off before its answer came; if Schwab issued a new refresh "
                       "token in it, that token is lost, and the next start may ask for a Schwab sign-in again");
        return TokenCheckStale;
    // RefreshCancelled lands here: nothing was sent, so nothing is logged.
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

// Schwab usually answers a refresh with the refresh token it was given: only a different one is saved.
// A new one is used at once, since Schwab has retired the old one; its save runs on the saver, so a slow
// or locked keyring holds up neither this worker nor the UI thread, and a failed save leaves the session
// live while the heartbeats try it again.
std::uint8_t SchwabMarketDataClient::Implementation::CommitRotatedCredentials(std::uint64_t token,
                                                                              SchwabTokenSet& tokens,
                                                                              SchwabFailure& error) {
    // Rotation means a non-empty refresh token that differs from the session's; an answer without
    // a refresh token keeps the saved one.
    const bool rotated =
        !tokens.refreshToken.empty() && tokens.refreshToken.view() != session->credentials.refreshToken.view();
    if (rotated) {
        // The new credentials are built in a local and swapped in only after every copy succeeded,
        // so a throw leaves the session's credentials as they were.
        SchwabCredentials next;
        try {
            next.appKey.assign(session->credentials.appKey.view());
            next.appSecret.assign(session->credentials.appSecret.view());
            next.callbackUrl.assign(session->credentials.callbackUrl.view());
            next.refreshToken.assign(tokens.refreshToken.view());
            next.refreshExpiry = tokens.refreshExpiry;
        } catch (...) {
            error.Set("Preparing the rotated Schwab credentials failed", false);
            return CommitFailed;
        }
        session->credentials = std::move(next);
    }
    // The refresh token and its expiry are cleared from tokens before tokens becomes
    // session->tokens, so the session holds the refresh token only in credentials.
    tokens.refreshToken.Reset();
    tokens.refreshExpiry = 0;
    session->tokens = std::move(tokens);
    // A rotated token marks the credentials unsaved and restarts the backoff, so
    // FollowCredentialSave tracks this new save from a fresh delay.
    if (rotated) {
        credentialsUnsaved = true;
        credentialSaveBackoff.Reset();
        SaveSessionCredentials();
    }
    // The session is updated either way; Stale only tells the caller that its request has been
    // superseded.
    return IsOperationCurrent(token) ? CommitDone : CommitStale;
}

// Drops any earlier save handle before starting, so credentialSave only follows the newest
// submission. With no persistence, or when copying or submitting throws, credentialSave stays
// empty, which FollowCredentialSave reads as a failed save. The saver gets its own copy of the
// credentials.
void SchwabMarketDataClient::Implementation::SaveSessionCredentials() {
    credentialSave.reset();
    if (!persistence) {
        return;
    }
    try {
        SchwabCredentials copy;
        copy.appKey.assign(session->credentials.appKey.view());
        copy.appSecret.assign(session->credentials.appSecret.view());
        copy.callbackUrl.assign(session->credentials.callbackUrl.view());
        copy.refreshToken.assign(session->credentials.refreshToken.view());
        copy.refreshExpiry = session->credentials.refreshExpiry;
        credentialSave = saver->Submit(persistence, std::move(copy));
    } catch (...) {
    }
}

// Returns true only when the visible credential note changed: it is cleared after a successful
// save that followed a shown note, or it is set to a new failure text. Nothing happens while
// nothing is unsaved or while the save is still pending.
bool SchwabMarketDataClient::Implementation::FollowCredentialSave(const SubscriptionRequest& request, bool heartbeat) {
    if (!credentialsUnsaved) {
        return false;
    }
    const std::string_view symbol =
        request.symbols.empty() ? std::string_view() : std::string_view(request.symbols.front());
    const auto outcome = credentialSave ? credentialSave->Result() : SchwabCredentialSave::Outcome::Failed;
    if (outcome == SchwabCredentialSave::Outcome::Pending) {
        return false;
    }
    const auto now = SteadyClock::now();
    if (outcome == SchwabCredentialSave::Outcome::Saved) {
        credentialSave.reset();
        credentialsUnsaved = false;
        LogSchwabEvent(DiagnosticLevel::Info, "rotated_token_saved", symbol,
                       "The rotated Schwab refresh token was saved");
        const bool shown = !credentialNote.empty();
        credentialNote.clear();
        return shown;
    }
    // Entered with a fresh failed handle, or with no handle and no note yet. Resetting the handle
    // sends later calls to the retry step until the next submission, so each attempt logs only
    // once.
    if (credentialSave || credentialNote.empty()) {
        // A failure (or a save that could not even start) is reported once per attempt.
        credentialSave.reset();
        // The text tells a failed save apart from having no persistence at all; without
        // persistence the retry step below never runs, so the note stays.
        const std::string_view text = persistence
                                          ? std::string_view("Saving the rotated Schwab refresh token failed")
                                          : std::string_view("The rotated Schwab refresh token cannot be persisted");
        nextCredentialSave = now + credentialSaveBackoff.NextDelay(now);
        LogSchwabEvent(DiagnosticLevel::Error, "rotated_token_save_failed", symbol, text);
        const bool changed = credentialNote != text;
        credentialNote = text;
        return changed;
    }
    // Retries only on heartbeats, only with persistence, and only once the backoff time has
    // passed; if the submission could not start, the next try is pushed back by another backoff
    // delay.
    if (heartbeat && persistence && now >= nextCredentialSave) {
        SaveSessionCredentials();
        if (!credentialSave) {
            nextCredentialSave = now + credentialSaveBackoff.NextDelay(now);
        }
    }
    return false;
}

// True lets the caller carry on with a current or refreshed token. Sign-in and failure results
// publish to the request's rows and return false; Stale returns false without publishing.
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
