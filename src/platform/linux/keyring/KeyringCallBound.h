#pragma once

#include <chrono>
#include <optional>

namespace vantora::platform::linux {

// When a keyring call gives up. It has `timeout` from its start; a prompt it opens gives the user
// `promptTimeout` from the moment it opens, and once the prompt closes the rest of the call has
// `timeout` again. Once the program quits, a prompt is left at once and the rest of the call ends by the
// quit's own bound. A prompt that opens once the bound has passed never moves it.
class KeyringCallBound {
public:
    using Clock = std::chrono::steady_clock;

    KeyringCallBound(Clock::time_point start, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds promptTimeout);

    void PromptOpened(Clock::time_point at);
    void PromptClosed(Clock::time_point at);
    // The program began quitting; the call must end by `endBy`.
    void Quit(Clock::time_point at, Clock::time_point endBy);
    bool Quitting() const { return endBy_.has_value(); }
    Clock::time_point ExpiresAt() const { return expiresAt_; }

private:
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds promptTimeout_;
    Clock::time_point expiresAt_;
    bool promptOpen_ = false;
    std::optional<Clock::time_point> endBy_;
};

}  // namespace vantora::platform::linux
