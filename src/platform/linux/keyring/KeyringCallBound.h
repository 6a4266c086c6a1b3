#pragma once

#include <chrono>

namespace vantora::platform::linux {

// When a keyring call gives up. It has `timeout` from its start; a prompt it opens gives the user
// `promptTimeout` from the moment it opens, and once the prompt closes the rest of the call has
// `timeout` again.
class KeyringCallBound {
public:
    using Clock = std::chrono::steady_clock;

    KeyringCallBound(Clock::time_point start, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds promptTimeout);

    void PromptOpened(Clock::time_point at);
    void PromptClosed(Clock::time_point at);
    Clock::time_point ExpiresAt() const { return expiresAt_; }

private:
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds promptTimeout_;
    Clock::time_point expiresAt_;
};

}  // namespace vantora::platform::linux
