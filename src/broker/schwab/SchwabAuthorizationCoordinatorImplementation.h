/*
 * Declares the coordinator's private state and the package handed to the token exchange thread.
 * Implementation keeps the pending state, the credentials, the stored result, the thread, the
 * registered request and busy_ under one mutex, while its exchange-side members run on that
 * thread. TokenExchangeThreadArguments carries the session id, time, credentials and returned
 * fields into the thread and wipes the fields when it is destroyed.
 */
#pragma once

#include <latch>
#include <mutex>
#include <optional>
#include <thread>

#include "broker/schwab/SchwabAuthorizationCoordinator.h"

namespace vantora::broker {

// Owned by the exchange thread; its destruction wipes the credentials and the returned fields.
struct TokenExchangeThreadArguments {
    // Raw pointer: the Implementation destructor joins the thread before the object goes away.
    SchwabAuthorizationCoordinator::Implementation* coordinator = nullptr;
    // Shared with HandleReturnedUrl, which counts it down after releasing its lock.
    std::shared_ptr<std::latch> startLatch;
    // The session current when the returned URL was accepted.
    std::uint64_t sessionId = 0;
    // Seconds supplied by the caller, already checked to be non-negative.
    std::int64_t now = 0;
    SchwabCredentials credentials;
    ReturnedUrlFields fields;
    // Runs however the arguments end, including when thread creation throws and they are
    // discarded.
    ~TokenExchangeThreadArguments() { fields.Wipe(); }
};

class SchwabAuthorizationCoordinator::Implementation {
public:
    Implementation(ISchwabAuthorizationHttpTransport* transport, ISchwabCredentialPersistence* persistence,
                   ISchwabOAuthStateGenerator* stateGenerator, std::shared_ptr<diagnostics::Sink> sink);
    ~Implementation();

    AuthorizationBeginStatus BeginAuthorization(SchwabCredentials& credentials, std::uint64_t& sessionId,
                                                sensitive::SensitiveString& authorizeUrl);
    ReturnedUrlStatus HandleReturnedUrl(std::string_view url, std::int64_t nowSeconds,
                                        ReturnedUrlParseResult& parseResult);
    bool TakeAuthorizationResult(SchwabAuthorizationResult& result);
    void CancelAuthorization() noexcept;
    bool IsExchangeInProgress() const;

    // The exchange thread's side (SchwabTokenExchange.cpp).
    static void RunTokenExchangeThread(std::unique_ptr<TokenExchangeThreadArguments> arguments) noexcept;
    void RunTokenExchange(std::uint64_t sessionId, std::int64_t now, SchwabCredentials& credentials,
                          ReturnedUrlFields& fields) noexcept;
    void FinishTokenExchange(std::uint64_t sessionId, SchwabAuthorizationResult& result) noexcept;
    void ReportExchangeResult(const SchwabAuthorizationResult& result) noexcept;

    void Report(diagnostics::DiagnosticLevel level, std::string_view stage, std::string_view message) noexcept;

private:
    void ReapExchangeThread();
    void StoreResult(std::uint64_t sessionId, AuthorizationOutcome outcome);  // under mutex_
    void NextSession();                                                       // under mutex_

    ISchwabAuthorizationHttpTransport* transport_;
    ISchwabCredentialPersistence* persistence_;
    ISchwabOAuthStateGenerator* stateGenerator_;
    std::shared_ptr<diagnostics::Sink> sink_;

    // mutable so the const IsExchangeInProgress can lock it; it guards every member below.
    mutable std::mutex mutex_;
    // Bumped by NextSession; 0 only before the first begin or cancel.
    std::uint64_t sessionId_ = 0;
    // Empty means no attempt is waiting; VerifyOAuthState consumes it.
    std::string pendingState_;
    std::optional<SchwabCredentials> pendingCredentials_;
    std::optional<SchwabAuthorizationResult> storedResult_;
    std::thread exchangeThread_;
    // CancelAuthorization copies this under the lock and cancels it outside.
    std::shared_ptr<SchwabHttpCancellation> registeredOperation_;
    // Set in HandleReturnedUrl when the thread is created; while true, begins and returns are
    // refused and the thread is not reaped.
    bool busy_ = false;
    // Set by the destructor in the same critical section that takes the thread.
    bool closing_ = false;

    friend struct TokenExchangeAccess;
};

}  // namespace vantora::broker
