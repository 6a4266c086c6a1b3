/*
 * Holds the live deadlines of a store and the single quit moment. Join, Leave and Quit share one
 * mutex, so a deadline that joins during a quit is either in the list or sees endBy_.
 */
#include "platform/linux/keyring/KeyringCallsAtQuit.h"

#include <algorithm>

#include "platform/linux/keyring/KeyringCallDeadline.h"

namespace vantora::platform::linux {

void KeyringCallsAtQuit::Join(KeyringCallDeadline& deadline) {
    std::lock_guard lock(mutex_);
    calls_.push_back(&deadline);
    if (endBy_) {
        deadline.Quit(*endBy_);
    }
}

void KeyringCallsAtQuit::Leave(KeyringCallDeadline& deadline) {
    std::lock_guard lock(mutex_);
    std::erase(calls_, &deadline);
}

void KeyringCallsAtQuit::Quit(std::chrono::milliseconds bound) {
    std::lock_guard lock(mutex_);
    if (!endBy_) {
        // Only the first quit sets the moment: Quit(5 s) followed by Quit(1 s) keeps the first.
        endBy_ = KeyringCallBound::Clock::now() + bound;
    }
    for (KeyringCallDeadline* deadline : calls_) {
        deadline->Quit(*endBy_);
    }
}

}  // namespace vantora::platform::linux
