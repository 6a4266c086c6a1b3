#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "broker/SensitiveString.h"
#include "broker/schwab/SchwabAuthorizationHttpTransport.h"
#include "broker/schwab/SchwabCredentialPersistence.h"
#include "broker/schwab/SchwabCredentials.h"
#include "broker/schwab/SchwabOAuthState.h"
#include "broker/schwab/SchwabReturnedUrl.h"
#include "broker/schwab/SchwabTokenResponse.h"
#include "broker/schwab/SchwabTokenSet.h"
#include "diagnostics/Sink.h"

namespace vantora::broker {

enum class AuthorizationBeginStatus : std::uint8_t {
    Started = 0,
    ExchangeInProgress = 1,
    CredentialsInvalid = 2,
    StateNotProduced = 3,
    AuthorizeUrlNotBuilt = 4,
};

enum class ReturnedUrlStatus : std::uint8_t {
    Accepted = 0,
    ProviderDenied = 1,
    ExchangeInProgress = 2,
    NothingPending = 3,
    UrlInvalid = 4,
    StateMismatch = 5,
    ClockInvalid = 6,
    ExchangeNotStarted = 7,
};

enum class AuthorizationOutcome : std::uint8_t {
    Complete = 0,
    ProviderDenied = 1,
    ExchangeNotCompleted = 2,
    HttpStatusRejected = 3,
    InvalidTokenResponse = 4,
    SaveFailed = 5,
};

// What the shell receives once an attempt ends. On Complete the refresh token has moved into the saved
// credentials, so tokens holds only the access token and the expiries.
struct SchwabAuthorizationResult {
    std::uint64_t sessionId = 0;
    AuthorizationOutcome outcome = AuthorizationOutcome::ExchangeNotCompleted;
    std::int32_t httpStatus = 0;
    TokenResponseParseResult tokenParseResult = TokenResponseParseResult::Malformed;
    TokenExchangeTransportFailure transportFailure;
    SchwabTokenSet tokens;
};

// The form body and Basic authorization of the code exchange; false when the credentials or the code
// break their rules. request is replaced only on success.
bool BuildTokenExchangeRequest(const SchwabCredentials& credentials, std::string_view code,
                               TokenExchangeRequest& request);

// Runs the OAuth authorization-code sign-in: the authorize URL for the browser, the check of the browser's
// return and the token exchange on a short-lived thread of its own. Every public call is made on the UI
// thread; none blocks on the network.
class SchwabAuthorizationCoordinator {
public:
    // The three collaborators outlive the coordinator; the sink may be empty.
    SchwabAuthorizationCoordinator(ISchwabAuthorizationHttpTransport* transport,
                                   ISchwabCredentialPersistence* persistence,
                                   ISchwabOAuthStateGenerator* stateGenerator, std::shared_ptr<diagnostics::Sink> sink);
    SchwabAuthorizationCoordinator(const SchwabAuthorizationCoordinator&) = delete;
    SchwabAuthorizationCoordinator& operator=(const SchwabAuthorizationCoordinator&) = delete;
    // Cancels, waits for the exchange thread and wipes everything.
    ~SchwabAuthorizationCoordinator();

    // The credentials are taken (and the caller's record wiped) only on Started.
    AuthorizationBeginStatus BeginAuthorization(SchwabCredentials& credentials, std::uint64_t& sessionId,
                                                sensitive::SensitiveString& authorizeUrl);
    // parseResult tells why a URL was invalid.
    ReturnedUrlStatus HandleReturnedUrl(std::string_view url, std::int64_t nowSeconds,
                                        ReturnedUrlParseResult& parseResult);
    ReturnedUrlStatus HandleReturnedUrl(std::string_view url, std::int64_t nowSeconds);
    // Moves a stored result out, once.
    bool TakeAuthorizationResult(SchwabAuthorizationResult& result);
    void CancelAuthorization() noexcept;
    bool IsExchangeInProgress() const;

    class Implementation;

private:
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::broker
