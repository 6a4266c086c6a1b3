#pragma once

#include <memory>

#include "speech/SpeechWaitSet.h"

namespace vantora::platform::linux {

// The speech worker's wake event (eventfd) and interval timer (timerfd on the monotonic clock),
// waited on together with a voice's completion descriptor through poll.
class LinuxSpeechWaitSet final : public vantora::speech::SpeechWaitSet {
public:
    // Null when a descriptor cannot be created.
    static std::unique_ptr<LinuxSpeechWaitSet> Create();
    ~LinuxSpeechWaitSet() override;

    LinuxSpeechWaitSet(const LinuxSpeechWaitSet&) = delete;
    LinuxSpeechWaitSet& operator=(const LinuxSpeechWaitSet&) = delete;

    void SignalWake() noexcept override;
    vantora::speech::SpeechWakeSource Wait(bool timerArmed, int completionDescriptor,
                                           std::optional<std::chrono::nanoseconds> timeout) noexcept override;
    bool Set(std::chrono::nanoseconds delay) noexcept override;
    bool Cancel() noexcept override;

private:
    LinuxSpeechWaitSet(int wakeDescriptor, int timerDescriptor);

    int wakeDescriptor_;
    int timerDescriptor_;
};

}  // namespace vantora::platform::linux
