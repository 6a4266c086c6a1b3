#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "broker/CredentialStore.h"

namespace vantora::test {

// A credential store in memory, for tests that must not touch the user's keyring. A failure can be
// scripted for every call, and the calls can be held as a keyring that does not answer holds them.
class MemoryCredentialStore final : public broker::CredentialStore {
public:
    broker::CredentialReadStatus Read(std::string_view target, broker::StoredCredential& credential,
                                      std::string& error) override {
        const Ended ended{*this, Enter("read", target)};
        std::lock_guard lock(mutex_);
        if (!failure.empty()) {
            error = failure;
            return broker::CredentialReadStatus::Failed;
        }
        const auto found = entries_.find(std::string(target));
        if (found == entries_.end()) {
            return broker::CredentialReadStatus::NotFound;
        }
        credential.userName = found->second.userName;
        credential.comment = found->second.comment;
        credential.secret = found->second.secret;
        return broker::CredentialReadStatus::Found;
    }

    bool Write(std::string_view target, const broker::StoredCredential& credential, std::string& error) override {
        const Ended ended{*this, Enter("write", target)};
        std::lock_guard lock(mutex_);
        if (!failure.empty() || !writeFailure.empty()) {
            error = failure.empty() ? writeFailure : failure;
            return false;
        }
        auto& entry = entries_[std::string(target)];
        entry.userName = credential.userName;
        entry.comment = credential.comment;
        entry.secret = credential.secret;
        return true;
    }

    bool Delete(std::string_view target, std::string& error) override {
        const Ended ended{*this, Enter("delete", target)};
        std::lock_guard lock(mutex_);
        if (!failure.empty()) {
            error = failure;
            return false;
        }
        entries_.erase(std::string(target));
        return true;
    }

    bool Reachable(std::string& reason) override {
        std::lock_guard lock(mutex_);
        reason = unreachable;
        return unreachable.empty();
    }

    std::unique_ptr<broker::CredentialUnlockWatch> WatchUnlock(std::function<void()> unlocked) override {
        std::lock_guard lock(watchMutex_);
        watches_[++lastWatch_] = std::move(unlocked);
        return std::make_unique<Watch>(*this, lastWatch_);
    }
    // The keyring was opened: every watch still held hears it, on a thread other than the caller's, as a
    // keyring's signal reaches it.
    void Unlock() {
        std::thread([this] {
            std::lock_guard lock(watchMutex_);
            for (auto& [id, unlocked] : watches_) {
                unlocked();
            }
        }).join();
    }
    std::size_t Watching() const {
        std::lock_guard lock(watchMutex_);
        return watches_.size();
    }

    // Puts an entry in place as another program (or an older release) might have left it.
    void Put(std::string_view target, std::string_view userName, std::string_view comment, std::string_view secret) {
        std::lock_guard lock(mutex_);
        auto& entry = entries_[std::string(target)];
        entry.userName.assign(userName);
        entry.comment.assign(comment);
        entry.secret.assign(secret);
    }

    bool Holds(std::string_view target) const {
        std::lock_guard lock(mutex_);
        return entries_.count(std::string(target)) != 0;
    }

    // From now on every call waits at its start until Release. A call held for a minute goes on, so a
    // test that never releases fails instead of hanging.
    void Hold() {
        std::lock_guard lock(gateMutex_);
        holding_ = true;
    }
    void Release() {
        std::lock_guard lock(gateMutex_);
        holding_ = false;
        gateChanged_.notify_all();
    }
    // Waits until a call asked for from now on has ended; false when none did within the timeout.
    bool WaitForALaterCall(std::chrono::milliseconds timeout) {
        std::unique_lock lock(gateMutex_);
        const std::size_t asked = calls_.size();
        return gateChanged_.wait_for(lock, timeout, [&] { return lastEnded_ > asked; });
    }
    // Waits until a call is being held; false when none came.
    bool WaitHeld() {
        std::unique_lock lock(gateMutex_);
        return gateChanged_.wait_for(lock, std::chrono::seconds(20), [this] { return held_ > 0; });
    }
    // Every call so far as "read TARGET", "write TARGET" or "delete TARGET", in the order they came.
    std::vector<std::string> Calls() const {
        std::lock_guard lock(gateMutex_);
        return calls_;
    }

    std::string failure;       // when set, every call fails with this text
    std::string unreachable;   // when set, no keyring answers on this desktop, for this reason
    std::string writeFailure;  // when set, every save fails with this text; reads still answer

private:
    class Watch final : public broker::CredentialUnlockWatch {
    public:
        Watch(MemoryCredentialStore& store, std::uint64_t id) : store_(store), id_(id) {}
        ~Watch() override {
            std::lock_guard lock(store_.watchMutex_);
            store_.watches_.erase(id_);
        }

    private:
        MemoryCredentialStore& store_;
        std::uint64_t id_;
    };

    struct Ended {
        MemoryCredentialStore& store;
        std::size_t call;
        ~Ended() { store.End(call); }
    };

    // The call's number, from 1 in the order the calls came.
    std::size_t Enter(std::string_view call, std::string_view target) {
        std::unique_lock lock(gateMutex_);
        calls_.push_back(std::string(call) + " " + std::string(target));
        const std::size_t number = calls_.size();
        if (!holding_) {
            return number;
        }
        ++held_;
        gateChanged_.notify_all();
        gateChanged_.wait_for(lock, std::chrono::minutes(1), [this] { return !holding_; });
        --held_;
        return number;
    }
    void End(std::size_t call) {
        {
            std::lock_guard lock(gateMutex_);
            lastEnded_ = std::max(lastEnded_, call);
        }
        gateChanged_.notify_all();
    }

    mutable std::mutex mutex_;
    std::map<std::string, broker::StoredCredential> entries_;
    mutable std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool holding_ = false;
    std::size_t held_ = 0;
    std::size_t lastEnded_ = 0;  // the number of the latest call that has ended
    std::vector<std::string> calls_;
    mutable std::mutex watchMutex_;
    std::map<std::uint64_t, std::function<void()>> watches_;
    std::uint64_t lastWatch_ = 0;
};

}  // namespace vantora::test
