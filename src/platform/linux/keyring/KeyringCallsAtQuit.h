#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/keyring/KeyringCallBound.h"

namespace vantora::platform::linux {

class KeyringCallDeadline;

// A store's calls under way, so that a quit reaches each of them, and the moment by which every call
// must end once the program quits.
class KeyringCallsAtQuit {
public:
    // A call's deadline joins as the call starts and leaves as it ends; one that joins after the quit
    // is bound by it at once.
    void Join(KeyringCallDeadline& deadline);
    void Leave(KeyringCallDeadline& deadline);
    // Ends the waits on prompts still open at once and makes every call, under way or still to come,
    // end within bound from now. A later quit never moves that moment.
    void Quit(std::chrono::milliseconds bound);

private:
    std::mutex mutex_;
    std::vector<KeyringCallDeadline*> calls_;
    std::optional<KeyringCallBound::Clock::time_point> endBy_;
};

}  // namespace vantora::platform::linux
