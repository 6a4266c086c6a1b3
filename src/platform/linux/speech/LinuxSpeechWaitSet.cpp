/*
 * Lets the speech worker block until one of three sources fires: a wake counter that any thread
 * bumps through SignalWake, a one-shot timer that Set arms and Cancel disarms, and an optional
 * completion descriptor the caller passes to each Wait. Create makes both owned descriptors
 * non-blocking and close-on-exec, and the destructor closes them. Wait rebuilds its poll list on
 * each pass and polls again after an interrupt or after a ready source that held nothing. It
 * reports one source per call, checking wake before timer and timer before completion.
 */
#include "platform/linux/speech/LinuxSpeechWaitSet.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/linux/speech/CompletionEvent.h"

namespace vantora::platform::linux {

namespace {

using vantora::speech::SpeechWakeSource;

constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;

// Uses the monotonic clock, the same one the timer descriptor runs on, so changes to the wall
// clock cannot stretch or cut a wait.
std::int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NanosecondsPerSecond + now.tv_nsec;
}

// Rounded up, so a wait never ends before its time-out has passed.
int PollMilliseconds(std::int64_t remainingNanoseconds) {
    if (remainingNanoseconds <= 0) {
        return 0;
    }
    // For example, 1,500,000 ns gives (1,500,000 + 999,999) / 1,000,000 = 2 ms, and 1 ns gives 1
    // ms; anything beyond the int range is clamped to its maximum.
    const std::int64_t milliseconds = (remainingNanoseconds + 999'999) / 1'000'000;
    return milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(milliseconds);
}

bool Ready(const pollfd& entry) {
    return (entry.revents & POLLIN) != 0;
}

bool Broken(const pollfd& entry) {
    return (entry.revents & (POLLERR | POLLNVAL)) != 0;
}

}  // namespace

std::unique_ptr<LinuxSpeechWaitSet> LinuxSpeechWaitSet::Create() {
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        return nullptr;
    }
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0) {
        close(wake);
        return nullptr;
    }
    return std::unique_ptr<LinuxSpeechWaitSet>(new LinuxSpeechWaitSet(wake, timer));
}

LinuxSpeechWaitSet::LinuxSpeechWaitSet(int wakeDescriptor, int timerDescriptor)
    : wakeDescriptor_(wakeDescriptor), timerDescriptor_(timerDescriptor) {}

LinuxSpeechWaitSet::~LinuxSpeechWaitSet() {
    close(timerDescriptor_);
    close(wakeDescriptor_);
}

void LinuxSpeechWaitSet::SignalWake() noexcept {
    const std::uint64_t one = 1;
    // Only a counter overflow can refuse the write, and the wake is already pending then.
    while (write(wakeDescriptor_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

SpeechWakeSource LinuxSpeechWaitSet::Wait(bool timerArmed, int completionDescriptor,
                                          std::optional<std::chrono::nanoseconds> timeout) noexcept {
    // The deadline is fixed once, so each retry after an interrupt or an empty drain polls only
    // for the time still left.
    const std::int64_t deadline = timeout.has_value() ? MonotonicNanoseconds() + timeout->count() : 0;
    for (;;) {
        std::array<pollfd, 3> entries{};
        nfds_t count = 0;
        entries[count++] = pollfd{wakeDescriptor_, POLLIN, 0};
        // Wake is always entry 0, and the timer and completion entries take the next free slots.
        // An absent entry gets index 3, which the guards below never let the code read. With no
        // timer and a completion descriptor, completion sits at index 1 and count is 2.
        const nfds_t timerIndex = timerArmed ? count++ : entries.size();
        if (timerArmed) {
            entries[timerIndex] = pollfd{timerDescriptor_, POLLIN, 0};
        }
        const nfds_t completionIndex = completionDescriptor >= 0 ? count++ : entries.size();
        if (completionDescriptor >= 0) {
            entries[completionIndex] = pollfd{completionDescriptor, POLLIN, 0};
        }

        // A value of -1 makes poll wait without limit when no time-out is given.
        const int waitMilliseconds = timeout.has_value() ? PollMilliseconds(deadline - MonotonicNanoseconds()) : -1;
        const int result = poll(entries.data(), count, waitMilliseconds);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SpeechWakeSource::Failed;
        }
        if (result == 0) {
            return SpeechWakeSource::TimedOut;
        }
        // An error or invalid descriptor on any polled entry fails the wait before readiness is
        // looked at.
        for (nfds_t index = 0; index < count; ++index) {
            if (Broken(entries[index])) {
                return SpeechWakeSource::Failed;
            }
        }
        if (Ready(entries[0]) && DrainEventCount(wakeDescriptor_)) {
            return SpeechWakeSource::Wake;
        }
        // A timer cancelled after it became readable has nothing left to read: wait again.
        if (timerArmed && Ready(entries[timerIndex]) && DrainEventCount(timerDescriptor_)) {
            return SpeechWakeSource::Timer;
        }
        // A hang-up on the completion descriptor also counts as completion.
        if (completionDescriptor >= 0 && (entries[completionIndex].revents & (POLLIN | POLLHUP)) != 0) {
            return SpeechWakeSource::Completion;
        }
    }
}

bool LinuxSpeechWaitSet::Set(std::chrono::nanoseconds delay) noexcept {
    // A zero value would disarm the timer instead.
    const std::int64_t nanoseconds = delay.count() > 0 ? delay.count() : 1;
    itimerspec setting{};
    setting.it_value.tv_sec = static_cast<time_t>(nanoseconds / NanosecondsPerSecond);
    setting.it_value.tv_nsec = static_cast<long>(nanoseconds % NanosecondsPerSecond);
    return timerfd_settime(timerDescriptor_, 0, &setting, nullptr) == 0;
}

bool LinuxSpeechWaitSet::Cancel() noexcept {
    // Re-setting also discards an expiry that was not read yet.
    const itimerspec disarmed{};
    return timerfd_settime(timerDescriptor_, 0, &disarmed, nullptr) == 0;
}

}  // namespace vantora::platform::linux
