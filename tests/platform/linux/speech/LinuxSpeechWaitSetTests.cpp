/*
 * Checks the Linux wait set the speech code blocks on: Wait reports one ready source among a wake
 * signal, a one-shot timer armed by Set, and a completion descriptor the caller passes. The
 * fixture gives each test a fresh wait set and a non-blocking eventfd as that descriptor, which
 * SignalCompletion makes readable by adding one to its counter.
 */
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/linux/speech/LinuxSpeechWaitSet.h"

namespace vantora::platform::linux {
namespace {

using namespace std::chrono_literals;
using speech::SpeechWakeSource;

class LinuxSpeechWaitSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        waitSet = LinuxSpeechWaitSet::Create();
        ASSERT_NE(waitSet, nullptr);
        completion = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(completion, 0);
    }
    void TearDown() override { close(completion); }

    void SignalCompletion() const {
        const std::uint64_t one = 1;
        ASSERT_EQ(write(completion, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

    std::unique_ptr<LinuxSpeechWaitSet> waitSet;
    int completion = -1;
};

TEST_F(LinuxSpeechWaitSetTest, ReadySourcesAreReportedWakeThenTimerThenCompletion) {
    SignalCompletion();
    ASSERT_TRUE(waitSet->Set(1ms));
    std::this_thread::sleep_for(5ms);
    // Two wakes before a wait are reported once; the next Wait moves on to the timer.
    waitSet->SignalWake();
    waitSet->SignalWake();

    // With all three ready, Wait reports wake first, then timer, then completion.
    EXPECT_EQ(waitSet->Wait(true, completion, 1s), SpeechWakeSource::Wake);
    EXPECT_EQ(waitSet->Wait(true, completion, 1s), SpeechWakeSource::Timer);
    // The completion descriptor is left for its voice to drain.
    EXPECT_EQ(waitSet->Wait(false, completion, 1s), SpeechWakeSource::Completion);
    EXPECT_EQ(waitSet->Wait(false, completion, 1s), SpeechWakeSource::Completion);
    EXPECT_EQ(waitSet->Wait(true, -1, 10ms), SpeechWakeSource::TimedOut);
}

TEST_F(LinuxSpeechWaitSetTest, UnwatchedSourcesAndCancelledTimersDoNotWake) {
    SignalCompletion();
    ASSERT_TRUE(waitSet->Set(1ms));
    std::this_thread::sleep_for(5ms);
    // false leaves the expired timer unwatched and -1 omits the descriptor, so neither ready
    // source wakes it.
    EXPECT_EQ(waitSet->Wait(false, -1, 10ms), SpeechWakeSource::TimedOut);

    // Cancel also clears the timer's already expired event, so watching it afterwards still times
    // out.
    ASSERT_TRUE(waitSet->Cancel());
    EXPECT_EQ(waitSet->Wait(true, -1, 10ms), SpeechWakeSource::TimedOut);
}

TEST_F(LinuxSpeechWaitSetTest, TimerFiresOnceAfterItsDelayAndTimeOutIsHonoured) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitSet->Set(30ms));
    EXPECT_EQ(waitSet->Wait(true, -1, 5s), SpeechWakeSource::Timer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    const auto idle = std::chrono::steady_clock::now();
    // The timer fires once: a second watched wait sees nothing and runs its full 20 ms.
    EXPECT_EQ(waitSet->Wait(true, -1, 20ms), SpeechWakeSource::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - idle, 20ms);
}

TEST_F(LinuxSpeechWaitSetTest, WakeFromAnotherThreadEndsAnUnlimitedWait) {
    std::thread waker([&] {
        std::this_thread::sleep_for(10ms);
        waitSet->SignalWake();
    });
    // std::nullopt sets no time limit, so only the other thread's wake can end this wait.
    EXPECT_EQ(waitSet->Wait(false, -1, std::nullopt), SpeechWakeSource::Wake);
    waker.join();
}

}  // namespace
}  // namespace vantora::platform::linux
