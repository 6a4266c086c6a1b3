/*
 * Tests ReconnectBackoff and ParseRetryAfterSeconds. Each backoff is built from {} and a small
 * integer and is driven with a fixed Clock time. NextDelay gives jittered, doubling waits that
 * start over after a long enough MarkLive stretch or after Reset. A server delay is honoured only
 * up to a bound. ParseRetryAfterSeconds turns whole seconds into milliseconds, capped at one day.
 */
#include "broker/ReconnectBackoff.h"

#include <gtest/gtest.h>

namespace vantora::broker {
namespace {

using std::chrono::milliseconds;
using Clock = ReconnectBackoff::Clock;

TEST(ReconnectBackoffTest, WaitsDoubleWithJitterUpToTheLargest) {
    ReconnectBackoff backoff({}, 7);
    const auto now = Clock::time_point{};
    // Each wait lies in [delay/2, delay] for the doubled delay, capped at 60 s.
    const long expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (const long delay : expected) {
        // Time stays still, so only the call count moves the delay. The base doubles from 1000 ms
        // and is capped at 60000 from the seventh call, and each wait is jittered down to no less
        // than half of it.
        const auto wait = backoff.NextDelay(now).count();
        EXPECT_GE(wait, delay / 2) << delay;
        EXPECT_LE(wait, delay) << delay;
    }
}

TEST(ReconnectBackoffTest, StartsOverAfterALongLiveStretchOrAReset) {
    ReconnectBackoff backoff({}, 3);
    auto now = Clock::time_point{};
    for (int i = 0; i < 6; ++i) {
        backoff.NextDelay(now);
    }
    backoff.MarkLive(now);
    // Sixty seconds live does not start the sequence over, so the wait stays near the cap.
    now += milliseconds(60000);  // live, but not long enough
    EXPECT_GE(backoff.NextDelay(now).count(), 32000);

    backoff.MarkLive(now);
    now += milliseconds(180000);
    // Three minutes live does start over: the next wait is at most 1000 ms, and the following one,
    // on a 2000 ms base, is at least 1000.
    EXPECT_LE(backoff.NextDelay(now).count(), 1000);
    EXPECT_GE(backoff.NextDelay(now).count(), 1000);

    backoff.Reset();
    EXPECT_LE(backoff.NextDelay(now).count(), 1000);
}

TEST(ReconnectBackoffTest, HonoursAServerDelayWithinItsBound) {
    ReconnectBackoff backoff({}, 1);
    const auto now = Clock::time_point{};
    // A server delay within bounds is used as given, while one day is cut to 600000 ms.
    EXPECT_EQ(backoff.NextDelay(now, milliseconds(5000)), milliseconds(5000));
    EXPECT_EQ(backoff.NextDelay(now, milliseconds(86400000)), milliseconds(600000));
    // A server delay shorter than the policy's own does not cut the wait.
    backoff.Reset();
    for (int i = 0; i < 3; ++i) {
        backoff.NextDelay(now);
    }
    // After three calls the policy's own base is 8000 ms, jittered to at least 4000, which
    // outweighs the 1 ms asked for.
    EXPECT_GE(backoff.NextDelay(now, milliseconds(1)).count(), 4000);
}

TEST(ReconnectBackoffTest, ReadsRetryAfterSecondsOfAnyLengthUpToTheCap) {
    constexpr long Cap = 86400000;
    const struct {
        const char* text;
        std::optional<long> milliseconds;
    } cases[] = {{"5", 5000},
                 {" 120 ", 120000},
                 {"0", 0},
                 {"0000000000005", 5000},
                 {"000000000000000000000000000000", 0},
                 {"86400", Cap},
                 {"86401", Cap},
                 {"9999999999", Cap},
                 {"184467440737095516150000", Cap},
                 {"", std::nullopt},
                 {"-1", std::nullopt},
                 {"+1", std::nullopt},
                 {"1.5", std::nullopt},
                 {"12 34", std::nullopt},
                 {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}};
    // Leading zeros and surrounding spaces are accepted, and anything of 86400 seconds or more
    // comes back as the one-day cap however many digits it has. Signs, fractions, inner spaces and
    // HTTP dates are refused.
    for (const auto& c : cases) {
        const auto parsed = ParseRetryAfterSeconds(c.text);
        ASSERT_EQ(parsed.has_value(), c.milliseconds.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->count(), *c.milliseconds) << c.text;
        }
    }
    // A capped value still waits only as long as the back-off allows a server.
    ReconnectBackoff backoff({}, 1);
    // The parse caps at one day, and NextDelay then cuts that to its 600000 ms bound for server
    // delays.
    EXPECT_EQ(backoff.NextDelay(Clock::time_point{}, ParseRetryAfterSeconds("99999999999")), milliseconds(600000));
}

}  // namespace
}  // namespace vantora::broker
