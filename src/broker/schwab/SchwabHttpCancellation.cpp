#include "broker/schwab/SchwabHttpTransport.h"

#include <utility>

namespace vantora::broker {

void SchwabHttpCancellation::Cancel() noexcept {
    if (cancelled_.exchange(true)) {
        return;
    }
    std::function<void()> callback;
    try {
        const std::lock_guard lock(mutex_);
        callback = std::move(callback_);
        callback_ = nullptr;
    } catch (...) {
        return;
    }
    // Outside the lock: the callback cancels a platform operation.
    try {
        if (callback) {
            callback();
        }
    } catch (...) {
    }
}

bool SchwabHttpCancellation::SetCallback(std::function<void()> callback) noexcept {
    if (!callback || cancelled_.load()) {
        return false;
    }
    try {
        const std::lock_guard lock(mutex_);
        // Cancel sets the flag before it takes the lock, so a cancel that already looked finds nothing here.
        if (cancelled_.load()) {
            return false;
        }
        callback_ = std::move(callback);
        return true;
    } catch (...) {
        return false;
    }
}

void SchwabHttpCancellation::ClearCallback() noexcept {
    std::function<void()> dropped;
    try {
        const std::lock_guard lock(mutex_);
        dropped = std::move(callback_);
        callback_ = nullptr;
    } catch (...) {
    }
}

}  // namespace vantora::broker
