/*
 * Spaces presented frames at least a minimum interval apart; each wait is measured from the
 * previous delayed frame start.
 */
#include "app/FrameLimiter.h"

namespace {

constexpr int DefaultRefreshHz = 60;

}  // namespace

FrameLimiter::FrameLimiter(int refreshHz) {
    const int hz = refreshHz > 0 ? refreshHz : DefaultRefreshHz;
    const std::chrono::nanoseconds period{1'000'000'000 / hz};
    // At 60 Hz: 16666666 ns less 1041666 ns gives 15625000 ns.
    minimumInterval_ = period - period / 16;
}

std::chrono::nanoseconds FrameLimiter::MinimumInterval() const {
    return minimumInterval_;
}

std::chrono::nanoseconds FrameLimiter::DelayAfterPresent(Clock::time_point now) {
    std::chrono::nanoseconds delay{0};
    if (lastFrame_ && now < *lastFrame_ + minimumInterval_) {
        delay = *lastFrame_ + minimumInterval_ - now;
    }
    lastFrame_ = now + delay;
    return delay;
}
