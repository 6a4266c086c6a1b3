/*
 * Guards against two running copies with three named locks taken in order: a per-user running
 * lock, a per-user application lock and a per-session authorization lock. A quitting instance
 * drops only its running lock, so a new instance can take that lock and then wait a bounded time
 * for the application lock. Any failure releases whatever was taken, and destruction releases all
 * three.
 */
#include "auth/SingleInstanceLock.h"

#include <string_view>
#include <thread>
#include <utility>

namespace {

constexpr std::size_t MaxSuffixLength = 64;
constexpr std::chrono::milliseconds QuitPoll{50};

bool IsValidSuffix(const std::string& suffix) {
    if (suffix.size() > MaxSuffixLength)
        return false;
    for (const char c : suffix) {
        const bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

// Stem "VantoraTicker.Running.v1.", owner "1000" and suffix "beta" give
// "VantoraTicker.Running.v1.1000.beta"; an empty suffix adds no dot.
std::string LockName(std::string_view stem, const std::string& owner, const std::string& suffix) {
    std::string name(stem);
    name += owner;
    if (!suffix.empty())
        name += "." + suffix;
    return name;
}

}  // namespace

class SingleInstanceLock::Implementation {
public:
    Implementation(std::string suffix, Dependencies dependencies)
        : suffix_(std::move(suffix)), dependencies_(std::move(dependencies)) {}

    InstanceLockResult Acquire() {
        // A repeat call while the application and authorization locks are held returns Acquired
        // without touching the system.
        if (applicationLock_ && authorizationLock_)
            return InstanceLockResult::Acquired;
        if (!IsValidSuffix(suffix_))
            return InstanceLockResult::Failed;
        std::string user;
        std::string session;
        // The suffix and both ids are read before any lock is tried, so these failures leave
        // nothing held.
        if (!dependencies_.locks->CurrentUserIdString(user) || !dependencies_.locks->CurrentSessionIdString(session)) {
            return InstanceLockResult::Failed;
        }
        const std::string runningName = LockName("VantoraTicker.Running.v1.", user, suffix_);
        const std::string applicationName = LockName("VantoraTicker.Application.v1.", user, suffix_);
        // The authorization lock is named by session rather than user, so it is the only one of
        // the three that differs between logon sessions.
        const std::string authorizationName = LockName("VantoraTicker.Authorization.v1.", session, suffix_);

        const auto running = dependencies_.locks->TryAcquire(runningName, runningLock_);
        if (running != InstanceLockAttempt::Acquired)
            return Abandon(running);
        // The running lock is free, so whoever holds the application lock is quitting and keeps it until
        // it has ended.
        const auto giveUpAt = std::chrono::steady_clock::now() + dependencies_.quitWait;
        auto application = dependencies_.locks->TryAcquire(applicationName, applicationLock_);
        // Polls every 50 ms until quitWait has passed, and the last try may fall up to one poll
        // after the deadline. A quitWait of 1 s gives about 20 tries.
        while (application == InstanceLockAttempt::HeldElsewhere && std::chrono::steady_clock::now() < giveUpAt) {
            std::this_thread::sleep_for(QuitPoll);
            application = dependencies_.locks->TryAcquire(applicationName, applicationLock_);
        }
        // Still held after the wait: this is reported as its own result, not as the
        // AnotherInstanceRuns that Abandon would give, and the running lock is dropped.
        if (application == InstanceLockAttempt::HeldElsewhere) {
            Release();
            return InstanceLockResult::AnotherInstanceStillQuitting;
        }
        if (application != InstanceLockAttempt::Acquired)
            return Abandon(application);
        const auto authorization = dependencies_.locks->TryAcquire(authorizationName, authorizationLock_);
        if (authorization != InstanceLockAttempt::Acquired)
            return Abandon(authorization);
        return InstanceLockResult::Acquired;
    }

    // Dropping the running lock alone lets a starting instance pass its first step and then wait
    // for this one's application lock.
    void Quitting() noexcept { runningLock_.reset(); }

    void Release() noexcept {
        // Released in the reverse order of acquisition.
        authorizationLock_.reset();
        applicationLock_.reset();
        runningLock_.reset();
    }

private:
    InstanceLockResult Abandon(InstanceLockAttempt attempt) noexcept {
        Release();
        return attempt == InstanceLockAttempt::HeldElsewhere ? InstanceLockResult::AnotherInstanceRuns
                                                             : InstanceLockResult::Failed;
    }

    std::string suffix_;
    Dependencies dependencies_;
    std::unique_ptr<HeldInstanceLock> runningLock_;
    std::unique_ptr<HeldInstanceLock> applicationLock_;
    std::unique_ptr<HeldInstanceLock> authorizationLock_;
};

SingleInstanceLock::SingleInstanceLock(std::string suffix, Dependencies dependencies)
    : implementation_(std::make_unique<Implementation>(std::move(suffix), std::move(dependencies))) {}

SingleInstanceLock::~SingleInstanceLock() {
    implementation_->Release();
}

InstanceLockResult SingleInstanceLock::Acquire() {
    return implementation_->Acquire();
}

void SingleInstanceLock::Quitting() noexcept {
    implementation_->Quitting();
}

void SingleInstanceLock::Release() noexcept {
    implementation_->Release();
}
