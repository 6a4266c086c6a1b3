#pragma once

#include <chrono>
#include <optional>

// Paces frames where presenting does not wait for the display (no vertical sync, as on Xvfb).
// Its minimum interval sits a little below the refresh period, so where vertical sync works the
// limiter never adds a wait of its own and never costs a refresh.
class FrameLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // `refreshHz` <= 0 means 60 Hz.
    explicit FrameLimiter(int refreshHz);

    std::chrono::nanoseconds MinimumInterval() const;

    // Called right after a frame was presented at `now`: how long to wait before the next frame.
    std::chrono::nanoseconds DelayAfterPresent(Clock::time_point now);

private:
    std::chrono::nanoseconds minimumInterval_;
    std::optional<Clock::time_point> lastFrame_;
};
