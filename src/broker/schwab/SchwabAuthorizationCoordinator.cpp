/*
 * Runs the browser sign-in in three steps guarded by one mutex. BeginAuthorization makes a state
 * and an authorize URL and stores the credentials as pending. HandleReturnedUrl checks the
 * returned URL against them and, when it carries a code, starts the exchange thread.
 * TakeAuthorizationResult hands out the stored outcome. A session id, bumped by every begin and
 * cancel, tags each stored result; busy_ blocks new begins and returns while a thread runs, and
 * each public call first joins a finished thread. Every outcome also goes to the diagnostics sink
 * as a fixed event text.
 */
#include "broker/schwab/SchwabAuthorizationCoordinator.h"

#include "broker/schwab/SchwabAuthorization.h"
#include "broker/schwab/SchwabAuthorizationCoordinatorImplementation.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

// Level, stage key and message of one diagnostic line.
struct EventText {
    DiagnosticLevel level;
    std::string_view stage;
    std::string_view message;
};

// AuthorizeUrlNotBuilt, and any value outside the enum, fall through to the URL failure text.
EventText BeginEvent(AuthorizationBeginStatus status) {
    switch (status) {
    case AuthorizationBeginStatus::Started:
        return {DiagnosticLevel::Info, "authorization_started", "Schwab browser authorization is ready"};
    case AuthorizationBeginStatus::ExchangeInProgress:
        return {DiagnosticLevel::Warning, "authorization_busy",
                "A Schwab authorization exchange is already in progress"};
    case AuthorizationBeginStatus::CredentialsInvalid:
        return {DiagnosticLevel::Error, "credential_validation_failed", "Schwab application credentials are invalid"};
    case AuthorizationBeginStatus::StateNotProduced:
        return {DiagnosticLevel::Error, "state_generation_failed",
                "Secure Schwab authorization state could not be created"};
    case AuthorizationBeginStatus::AuthorizeUrlNotBuilt:
        break;
    }
    return {DiagnosticLevel::Error, "authorization_url_failed", "The Schwab authorization URL could not be created"};
}

// ReturnedEvent calls this only for UrlInvalid, when the result is not Valid; Valid and unlisted
// values still get a generic text.
EventText ParseEvent(ReturnedUrlParseResult result) {
    switch (result) {
    case ReturnedUrlParseResult::TooLong:
        return {DiagnosticLevel::Warning, "callback_too_large", "The Schwab returned URL exceeds the supported length"};
    case ReturnedUrlParseResult::NotRegisteredCallback:
        return {DiagnosticLevel::Warning, "callback_uri_mismatch",
                "The Schwab returned URL does not match the registered callback"};
    case ReturnedUrlParseResult::QueryMalformed:
        return {DiagnosticLevel::Warning, "callback_query_malformed", "The Schwab returned URL query is malformed"};
    case ReturnedUrlParseResult::StateMissing:
        return {DiagnosticLevel::Warning, "callback_state_missing",
                "The Schwab returned URL is missing authorization state"};
    case ReturnedUrlParseResult::OutcomeMissing:
        return {DiagnosticLevel::Warning, "callback_outcome_missing",
                "The Schwab returned URL is missing an authorization outcome"};
    case ReturnedUrlParseResult::OutcomeConflicting:
        return {DiagnosticLevel::Warning, "callback_outcome_conflicting",
                "The Schwab returned URL contains conflicting outcomes"};
    case ReturnedUrlParseResult::Valid:
        break;
    }
    return {DiagnosticLevel::Warning, "callback_invalid", "The Schwab returned URL is invalid"};
}

// Accepted yields no event because HandleReturnedUrl writes its own Info line for it;
// ExchangeNotStarted and unlisted values get the thread failure text.
std::optional<EventText> ReturnedEvent(ReturnedUrlStatus status, ReturnedUrlParseResult parseResult) {
    switch (status) {
    case ReturnedUrlStatus::Accepted:
        return std::nullopt;
    case ReturnedUrlStatus::ProviderDenied:
        return EventText{DiagnosticLevel::Warning, "provider_denied", "Schwab sign-in was denied"};
    case ReturnedUrlStatus::ExchangeInProgress:
        return EventText{DiagnosticLevel::Warning, "callback_exchange_busy",
                         "The Schwab authorization exchange is already in progress"};
    case ReturnedUrlStatus::NothingPending:
        return EventText{DiagnosticLevel::Warning, "callback_not_pending",
                         "No Schwab sign-in is waiting for a returned URL"};
    case ReturnedUrlStatus::UrlInvalid:
        return ParseEvent(parseResult);
    case ReturnedUrlStatus::StateMismatch:
        return EventText{DiagnosticLevel::Error, "state_mismatch", "The returned Schwab state did not match"};
    case ReturnedUrlStatus::ClockInvalid:
        return EventText{DiagnosticLevel::Error, "system_clock_invalid", "The system clock is invalid"};
    case ReturnedUrlStatus::ExchangeNotStarted:
        break;
    }
    return EventText{DiagnosticLevel::Error, "token_exchange_worker_failed",
                     "The Schwab authorization exchange could not start"};
}

}  // namespace

SchwabAuthorizationCoordinator::Implementation::Implementation(ISchwabAuthorizationHttpTransport* transport,
                                                               ISchwabCredentialPersistence* persistence,
                                                               ISchwabOAuthStateGenerator* stateGenerator,
                                                               std::shared_ptr<diagnostics::Sink> sink)
    : transport_(transport), persistence_(persistence), stateGenerator_(stateGenerator), sink_(std::move(sink)) {}

// Cancels first, which bumps the session and signals any registered request, then sets closing_
// and takes the thread in one critical section.
SchwabAuthorizationCoordinator::Implementation::~Implementation() {
    CancelAuthorization();
    std::thread thread;
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        thread = std::move(exchangeThread_);
    }
    // Joined without the lock, so a thread that locks mutex_ before ending can still finish.
    if (thread.joinable())
        thread.join();
    // With the thread gone, wipes the pending state and drops credentials, result and sink.
    const std::lock_guard lock(mutex_);
    registeredOperation_.reset();
    WipeSecretString(pendingState_);
    pendingCredentials_.reset();
    storedResult_.reset();
    sink_.reset();
}

// noexcept: an exception from the sink is swallowed, so a diagnostic never breaks a sign-in step;
// an empty sink makes this a no-op.
void SchwabAuthorizationCoordinator::Implementation::Report(DiagnosticLevel level, std::string_view stage,
                                                            std::string_view message) noexcept {
    if (!sink_)
        return;
    try {
        sink_->Write({level, "schwab", stage, {}, {}, message});
    } catch (...) {
    }
}

// Takes the thread only when busy_ is false, so a call does not wait out a running exchange; the
// join runs outside the lock.
void SchwabAuthorizationCoordinator::Implementation::ReapExchangeThread() {
    std::thread thread;
    {
        const std::lock_guard lock(mutex_);
        if (!busy_ && exchangeThread_.joinable())
            thread = std::move(exchangeThread_);
    }
    if (thread.joinable())
        thread.join();
}

void SchwabAuthorizationCoordinator::Implementation::NextSession() {
    // Skips 0 on wraparound, so a live session id is never 0, the default sessionId of
    // SchwabAuthorizationResult.
    if (++sessionId_ == 0)
        sessionId_ = 1;
}

void SchwabAuthorizationCoordinator::Implementation::StoreResult(std::uint64_t sessionId,
                                                                 AuthorizationOutcome outcome) {
    // Reset first, so emplace starts from a default result: httpStatus 0, empty tokens, parse
    // result Malformed.
    storedResult_.reset();
    storedResult_.emplace();
    storedResult_->sessionId = sessionId;
    storedResult_->outcome = outcome;
}

AuthorizationBeginStatus SchwabAuthorizationCoordinator::Implementation::BeginAuthorization(
    SchwabCredentials& credentials, std::uint64_t& sessionId, sensitive::SensitiveString& authorizeUrl) {
    // Joins a finished exchange before anything else, so exchangeThread_ is free for a later
    // attempt.
    ReapExchangeThread();
    const auto finish = [this](AuthorizationBeginStatus status) {
        const EventText event = BeginEvent(status);
        Report(event.level, event.stage, event.message);
        return status;
    };
    // Validation, state generation and URL building run without the lock; only the handover below
    // needs mutex_.
    if (!ValidateSchwabCredentials(credentials))
        return finish(AuthorizationBeginStatus::CredentialsInvalid);
    sensitive::SensitiveString generated;
    std::string state;
    // A missing generator, a failed generation or a state outside 32-512 unreserved bytes all end
    // as StateNotProduced.
    if (stateGenerator_ == nullptr || !stateGenerator_->GenerateState(generated) ||
        !AssignOAuthState(state, generated)) {
        WipeSecretString(state);
        return finish(AuthorizationBeginStatus::StateNotProduced);
    }
    generated.Reset();
    sensitive::SensitiveString url;
    if (BuildAuthorizeUrl(credentials.appKey, credentials.callbackUrl, state, url) != AuthorizeUrlResult::Built) {
        WipeSecretString(state);
        return finish(AuthorizationBeginStatus::AuthorizeUrlNotBuilt);
    }
    // busy_ is checked last, after the secrets exist; when busy they are discarded and the
    // caller's credentials stay untouched.
    bool busy = false;
    {
        const std::lock_guard lock(mutex_);
        busy = busy_;
        if (busy) {
            WipeSecretString(state);
            url.Reset();
        } else {
            // The new id is taken before anything is stored, so the sessionId handed back matches
            // the id used for this attempt's results.
            NextSession();
            WipeSecretString(pendingState_);
            // Replaces the state of any unfinished attempt, so that attempt's returned URL now
            // fails the state check.
            MoveSecretString(pendingState_, state);
            pendingCredentials_.reset();
            pendingCredentials_.emplace(std::move(credentials));
            // Drops any untaken result of an earlier attempt.
            storedResult_.reset();
            sessionId = sessionId_;
            authorizeUrl = std::move(url);
        }
    }
    if (busy)
        return finish(AuthorizationBeginStatus::ExchangeInProgress);
    return finish(AuthorizationBeginStatus::Started);
}

ReturnedUrlStatus SchwabAuthorizationCoordinator::Implementation::HandleReturnedUrl(
    std::string_view url, std::int64_t nowSeconds, ReturnedUrlParseResult& parseResult) {
    // Stays Valid unless parsing runs and fails, so parseResult means something only for
    // UrlInvalid.
    parseResult = ReturnedUrlParseResult::Valid;
    ReapExchangeThread();
    std::shared_ptr<std::latch> latch;
    const ReturnedUrlStatus status = [&] {
        // A negative time is refused before the lock and leaves the pending attempt intact.
        if (nowSeconds < 0)
            return ReturnedUrlStatus::ClockInvalid;
        const std::lock_guard lock(mutex_);
        if (busy_)
            return ReturnedUrlStatus::ExchangeInProgress;
        // An attempt already ended by a mismatch, a denial or a cancel leaves nothing pending.
        if (!pendingCredentials_ || pendingState_.empty())
            return ReturnedUrlStatus::NothingPending;
        ReturnedUrlFields fields;
        parseResult = ParseReturnedUrl(url, pendingCredentials_->callbackUrl, fields);
        // A malformed URL does not end the attempt: state and credentials stay, so a correct URL
        // can still follow.
        if (parseResult != ReturnedUrlParseResult::Valid)
            return ReturnedUrlStatus::UrlInvalid;
        // Verification wipes pendingState_ whatever the outcome, so after a mismatch the
        // credentials go too; no result is stored for it.
        if (VerifyOAuthState(pendingState_, fields.state) != OAuthStateCheck::Equal) {
            pendingCredentials_.reset();
            fields.Wipe();
            return ReturnedUrlStatus::StateMismatch;
        }
        // The state is checked before the error, so only a return carrying the right state can
        // mark the attempt denied.
        if (!fields.error.empty()) {
            pendingCredentials_.reset();
            fields.Wipe();
            StoreResult(sessionId_, AuthorizationOutcome::ProviderDenied);
            return ReturnedUrlStatus::ProviderDenied;
        }
        // busy_ is set under the same lock just before the thread is created; from here the
        // arguments own the credentials and the code.
        try {
            auto arguments = std::make_unique<TokenExchangeThreadArguments>();
            // Counted down below, after the lock is released and the accepted line is written.
            latch = std::make_shared<std::latch>(1);
            arguments->coordinator = this;
            arguments->startLatch = latch;
            arguments->sessionId = sessionId_;
            arguments->now = nowSeconds;
            arguments->credentials = std::move(*pendingCredentials_);
            pendingCredentials_.reset();
            arguments->fields.code = std::move(fields.code);
            arguments->fields.state = std::move(fields.state);
            busy_ = true;
            exchangeThread_ = std::thread(&Implementation::RunTokenExchangeThread, std::move(arguments));
            return ReturnedUrlStatus::Accepted;
        } catch (...) {
            latch.reset();
            busy_ = false;
            pendingCredentials_.reset();
            StoreResult(sessionId_, AuthorizationOutcome::ExchangeNotCompleted);
            return ReturnedUrlStatus::ExchangeNotStarted;
        }
    }();
    if (status == ReturnedUrlStatus::Accepted) {
        Report(DiagnosticLevel::Info, "callback_accepted", "The Schwab returned URL was accepted");
        latch->count_down();
    } else if (const auto event = ReturnedEvent(status, parseResult)) {
        Report(event->level, event->stage, event->message);
    }
    return status;
}

// Returns false while no result is stored, for example during an exchange.
bool SchwabAuthorizationCoordinator::Implementation::TakeAuthorizationResult(SchwabAuthorizationResult& result) {
    ReapExchangeThread();
    const std::lock_guard lock(mutex_);
    if (!storedResult_)
        return false;
    result = std::move(*storedResult_);
    storedResult_.reset();
    return true;
}

// Does not wait for the thread or clear busy_. The shared copy keeps the cancellation object alive
// while Cancel runs outside the lock.
void SchwabAuthorizationCoordinator::Implementation::CancelAuthorization() noexcept {
    std::shared_ptr<SchwabHttpCancellation> operation;
    {
        const std::lock_guard lock(mutex_);
        NextSession();
        WipeSecretString(pendingState_);
        pendingCredentials_.reset();
        storedResult_.reset();
        operation = registeredOperation_;
    }
    if (operation)
        operation->Cancel();
}

bool SchwabAuthorizationCoordinator::Implementation::IsExchangeInProgress() const {
    const std::lock_guard lock(mutex_);
    return busy_;
}

SchwabAuthorizationCoordinator::SchwabAuthorizationCoordinator(ISchwabAuthorizationHttpTransport* transport,
                                                               ISchwabCredentialPersistence* persistence,
                                                               ISchwabOAuthStateGenerator* stateGenerator,
                                                               std::shared_ptr<diagnostics::Sink> sink)
    : implementation_(std::make_unique<Implementation>(transport, persistence, stateGenerator, std::move(sink))) {}

SchwabAuthorizationCoordinator::~SchwabAuthorizationCoordinator() = default;

AuthorizationBeginStatus SchwabAuthorizationCoordinator::BeginAuthorization(SchwabCredentials& credentials,
                                                                            std::uint64_t& sessionId,
                                                                            sensitive::SensitiveString& authorizeUrl) {
    return implementation_->BeginAuthorization(credentials, sessionId, authorizeUrl);
}

ReturnedUrlStatus SchwabAuthorizationCoordinator::HandleReturnedUrl(std::string_view url, std::int64_t nowSeconds,
                                                                    ReturnedUrlParseResult& parseResult) {
    return implementation_->HandleReturnedUrl(url, nowSeconds, parseResult);
}

// For callers that do not need the reason for an invalid URL.
ReturnedUrlStatus SchwabAuthorizationCoordinator::HandleReturnedUrl(std::string_view url, std::int64_t nowSeconds) {
    ReturnedUrlParseResult ignored{};
    return implementation_->HandleReturnedUrl(url, nowSeconds, ignored);
}

bool SchwabAuthorizationCoordinator::TakeAuthorizationResult(SchwabAuthorizationResult& result) {
    return implementation_->TakeAuthorizationResult(result);
}

void SchwabAuthorizationCoordinator::CancelAuthorization() noexcept {
    implementation_->CancelAuthorization();
}

bool SchwabAuthorizationCoordinator::IsExchangeInProgress() const {
    return implementation_->IsExchangeInProgress();
}

}  // namespace vantora::broker
