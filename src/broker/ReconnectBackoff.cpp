/*
 * Computes doubling, jittered waits between reconnect attempts and reads a server's Retry-After
 * seconds. NextDelay reads and then clears the live time that MarkLive records, so each live
 * period can reset the attempt count at most once. Reset clears both.
 */
#include "broker/ReconnectBackoff.h"

#include <algorithm>

namespace vantora::broker {

// The arithmetic maps any seed into 1 to 2147483646, so the engine never starts from zero.
ReconnectBackoff::ReconnectBackoff(ReconnectBackoffSettings settings, std::uint64_t seed)
    : settings_(settings), jitter_(static_cast<std::minstd_rand::result_type>(seed % 2147483646u + 1u)) {}

void ReconnectBackoff::MarkLive(Clock::time_point now) {
    liveSince_ = now;
}

std::chrono::milliseconds ReconnectBackoff::NextDelay(Clock::time_point now,
                                                      std::optional<std::chrono::milliseconds> serverDelay) {
    if (liveSince_ && now - *liveSince_ >= settings_.resetAfterLive) {
        attempts_ = 0;
    }
    liveSince_.reset();

    auto delay = settings_.firstDelay;
    // With the defaults, attempts 0, 1 and 2 give 1000, 2000 and 4000 ms. The loop stops once the
    // delay reaches 60000, so any number of attempts never overflows.
    for (unsigned i = 0; i < attempts_ && delay < settings_.largestDelay; ++i) {
        delay *= 2;
    }
    delay = std::min(delay, settings_.largestDelay);
    ++attempts_;

    // Half the delay plus a random share of the other half.
    const auto half = delay.count() / 2;
    // Example: a delay of 4000 gives half 2000 and a spread of 0-2000, so the wait falls in
    // 2000-4000 ms.
    const auto spread = half > 0 ? static_cast<std::int64_t>(jitter_() % static_cast<std::uint64_t>(half + 1)) : 0;
    auto wait = std::chrono::milliseconds(delay.count() - half + spread);
    // A Retry-After longer than the jittered wait replaces it, bounded by largestServerDelay; a
    // shorter one is ignored.
    if (serverDelay && *serverDelay > wait) {
        wait = std::min(*serverDelay, settings_.largestServerDelay);
    }
    return wait;
}

void ReconnectBackoff::Reset() {
    attempts_ = 0;
    liveSince_.reset();
}

std::optional<std::chrono::milliseconds> ParseRetryAfterSeconds(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    // However many digits a server sends, the count stops at the cap, so it never overflows.
    constexpr std::int64_t Cap = LargestRetryAfter.count();
    std::int64_t seconds = 0;
    // Example: " 120" followed by a tab is trimmed to "120" and gives 120 s, while "1.5" or a date
    // gives nothing.
    for (const char digit : value) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        seconds = std::min(Cap, seconds * 10 + (digit - '0'));
    }
    return std::chrono::seconds(seconds);
}

}  // namespace vantora::broker
