/*
 * Test doubles for sign-in code. A gate lets a test pause a worker thread at a chosen point, and a
 * credential store's save can be held and made to fail. A state generator returns a fixed value or
 * fails, and a diagnostics sink records each entry's stage and message under a mutex.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "broker/schwab/SchwabAuthorizationCoordinator.h"

namespace vantora::broker {

// A gate the test opens; Wait also returns once it is open.
class Gate {
public:
    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Marking entered before waiting lets WaitEntered see the caller arrive. If Open already ran,
    // the predicate is true and this returns at once.
    void Wait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool Entered() {
        const std::lock_guard lock(mutex_);
        return entered_;
    }
    // Waits until a caller has reached the gate; false when none came in time.
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return entered_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool entered_ = false;
};

class FakePersistence final : public ISchwabCredentialPersistence {
public:
    bool succeed = true;
    std::shared_ptr<Gate> gate;
    std::atomic<int> saves{0};
    std::string savedRefreshToken;
    std::int64_t savedExpiry = 0;

    bool Save(const SchwabCredentials& credentials) override {
        // With a gate set, Save blocks before counting, so a test can observe a save in progress
        // and then release it with Open.
        if (gate)
            gate->Wait();
        ++saves;
        savedRefreshToken = std::string(credentials.refreshToken.view());
        savedExpiry = credentials.refreshExpiry;
        return succeed;
    }
};

class FakeStateGenerator final : public ISchwabOAuthStateGenerator {
public:
    bool succeed = true;
    // 43 characters, the same length EncodeBase64Url produces for 32 random bytes.
    std::string value = std::string(43, 'S');
    bool GenerateState(sensitive::SensitiveString& state) override {
        // On failure the caller's state is left untouched.
        if (succeed)
            state.assign(value);
        return succeed;
    }
};

class RecordingSink final : public diagnostics::Sink {
public:
    void Write(const diagnostics::DiagnosticEntry& entry) noexcept override {
        const std::lock_guard lock(mutex_);
        stages_.emplace_back(entry.stage);
        messages_.emplace_back(entry.message);
    }
    std::vector<std::string> Stages() {
        const std::lock_guard lock(mutex_);
        return stages_;
    }
    std::string LastMessage() {
        const std::lock_guard lock(mutex_);
        return messages_.empty() ? std::string() : messages_.back();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> stages_;
    std::vector<std::string> messages_;
};

}  // namespace vantora::broker
