/*
 * An ActiveOperationRegistry for tests that accepts the single token 1 until Stop. Under one mutex
 * it holds at most one registered AsyncInfo. Stop marks the registry stopped, takes that operation
 * out and cancels it, after which registration fails and IsOperationCurrent returns false.
 * HasActive reports whether an operation is still registered.
 */
#pragma once

#include <mutex>

#include "broker/ActiveOperation.h"

namespace vantora::broker::transport {

// Registers like the provider clients do: Stop marks the run stale and cancels the registered operation.
class StoppableRegistry : public ActiveOperationRegistry {
public:
    static constexpr std::uint64_t Token = 1;

    bool IsOperationCurrent(std::uint64_t token) override {
        std::lock_guard lock(mutex_);
        return !stopped_ && token == Token;
    }
    bool RegisterActiveOperation(std::uint64_t token, std::shared_ptr<AsyncInfo> info) override {
        std::lock_guard lock(mutex_);
        if (stopped_ || token != Token) {
            return false;
        }
        active_ = std::move(info);
        return true;
    }
    void UnregisterActiveOperation(const std::shared_ptr<AsyncInfo>& info) override {
        std::lock_guard lock(mutex_);
        // Only a matching pointer is cleared, so a late unregister of an older operation cannot
        // drop a newer one.
        if (active_ == info) {
            active_.reset();
        }
    }
    void Stop() {
        std::shared_ptr<AsyncInfo> taken;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            taken = std::move(active_);
        }
        // The cancel runs after the lock is released, so anything it calls that takes mutex_
        // cannot deadlock.
        CancelOperation(taken);
    }
    bool HasActive() {
        std::lock_guard lock(mutex_);
        return active_ != nullptr;
    }

private:
    std::mutex mutex_;
    bool stopped_ = false;
    std::shared_ptr<AsyncInfo> active_;
};

}  // namespace vantora::broker::transport
