#pragma once

#include <poll.h>

#include <chrono>

#include "speech/SpeechVoice.h"

namespace vantora::testing {

inline bool WaitReadable(int descriptor, std::chrono::milliseconds timeout) {
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
}

// Waits for the end of the utterance started last, draining stale signals on the way as the speech
// worker does; Pending when the time-out passed first.
inline speech::SpeechCompletion WaitForCompletion(speech::SpeechVoice& voice, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0) || !WaitReadable(voice.CompletionDescriptor(), left)) {
            return speech::SpeechCompletion::Pending;
        }
        const speech::SpeechCompletion completion = voice.TakeCompletion();
        if (completion != speech::SpeechCompletion::Pending) {
            return completion;
        }
    }
}

}  // namespace vantora::testing
