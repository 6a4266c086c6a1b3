/*
 * Issue sets the flag under the mutex and wakes one waiter; Wait sleeps until the flag is set,
 * then clears it.
 */
#include "broker/ibkr/tws/TwsSignal.h"

namespace vantora::broker {

void TwsSignal::Issue() {
    {
        std::lock_guard lock(mutex_);
        issued_ = true;
    }
    changed_.notify_one();
}

void TwsSignal::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return issued_; });
    issued_ = false;
}

}  // namespace vantora::broker
