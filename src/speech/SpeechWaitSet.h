#pragma once

#include <chrono>
#include <optional>

namespace vantora::speech {

// What ended a wait of the speech worker.
enum class SpeechWakeSource {
    Wake,        // the wake event (UI thread: new generation or stop)
    Timer,       // the interval timer fired
    Completion,  // the completion descriptor became readable
    TimedOut,    // the time-out passed first
    Failed,      // the wait itself failed
};

// The speech worker's one-shot interval timer.
class SpeechTimer {
public:
    virtual ~SpeechTimer() = default;
    // Fires once, `delay` from now, replacing any earlier setting. False on failure.
    virtual bool Set(std::chrono::nanoseconds delay) noexcept = 0;
    // Disarms the timer and drops a firing not yet waited for. False on failure.
    virtual bool Cancel() noexcept = 0;
};

// The speech worker's wake event and interval timer, and the wait on them.
class SpeechWaitSet : public SpeechTimer {
public:
    // Any thread. Auto-reset: signals given before a wait wake it once.
    virtual void SignalWake() noexcept = 0;

    // Speech worker thread only. Waits for the wake event, the timer (only when `timerArmed`) and the
    // completion descriptor (only when not negative), at most `timeout` (none: no limit). When several
    // are ready the first in that order wins; the wake event and the timer are consumed, the
    // completion descriptor is left for its voice to drain.
    virtual SpeechWakeSource Wait(bool timerArmed, int completionDescriptor,
                                  std::optional<std::chrono::nanoseconds> timeout) noexcept = 0;
};

}  // namespace vantora::speech
