#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace vantora::broker {

// The gateway fails a session that sends more than 50 messages in a second, so no window of one
// second ever holds more than that. Time is passed in, so tests drive it without sleeping.
class TwsSendPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t MessagesPerWindow = 50;
    static constexpr std::chrono::milliseconds Window{1000};

    // When the next message may go; `now` or earlier means at once.
    Clock::time_point NextSlot() const noexcept { return sent_[next_] + Window; }
    bool TryTake(Clock::time_point now) noexcept;

private:
    // The times of the last MessagesPerWindow sends, oldest at next_.
    std::array<Clock::time_point, MessagesPerWindow> sent_{};
    std::size_t next_ = 0;
};

}  // namespace vantora::broker
