#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vantora::test {

// Counts the unlocks a credential store's watch tells on its own thread, for a test to wait on. Outlives
// the watch it listens to.
class UnlockCount {
public:
    // What the watch calls at each unlock.
    std::function<void()> Listener() {
        return [this] {
            const std::lock_guard lock(mutex_);
            ++count_;
            heard_.notify_all();
        };
    }
    int Count() {
        const std::lock_guard lock(mutex_);
        return count_;
    }
    // Until count unlocks in all were heard; false once the bound ran out first.
    bool WaitFor(int count, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return heard_.wait_for(lock, bound, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable heard_;
    int count_ = 0;
};

}  // namespace vantora::test
