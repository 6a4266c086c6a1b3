#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

namespace vantora::broker {

// The one wait policy every provider uses before trying a transient failure again.
struct ReconnectBackoffSettings {
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds largestDelay{60000};
    // A session that stayed live this long starts the waits over.
    std::chrono::milliseconds resetAfterLive{180000};
    // A server's Retry-After is honoured up to this long; anything longer is a broken header.
    std::chrono::milliseconds largestServerDelay{600000};
};

// Waits double from the first to the largest, with jitter so many clients do not return in step.
// Time is passed in, so tests drive it without sleeping.
class ReconnectBackoff {
public:
    using Clock = std::chrono::steady_clock;

    explicit ReconnectBackoff(ReconnectBackoffSettings settings = {}, std::uint64_t seed = std::random_device{}());

    // The session went live at `now`; a later failure after resetAfterLive waits the first delay again.
    void MarkLive(Clock::time_point now);
    // The wait before the next attempt. A server's Retry-After, when given, is waited at least.
    std::chrono::milliseconds NextDelay(Clock::time_point now,
                                        std::optional<std::chrono::milliseconds> serverDelay = std::nullopt);
    // A new symbol list or a stop: the next failure waits the first delay.
    void Reset();

    unsigned Attempts() const { return attempts_; }
    const ReconnectBackoffSettings& Settings() const { return settings_; }

private:
    ReconnectBackoffSettings settings_;
    std::minstd_rand jitter_;
    unsigned attempts_ = 0;
    std::optional<Clock::time_point> liveSince_;
};

// A Retry-After longer than this is read as this; the back-off bounds the wait further.
inline constexpr std::chrono::seconds LargestRetryAfter{86400};

// Reads an HTTP Retry-After value given in seconds, any number of digits; dates and junk give nothing.
std::optional<std::chrono::milliseconds> ParseRetryAfterSeconds(std::string_view value);

}  // namespace vantora::broker
