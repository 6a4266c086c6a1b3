#pragma once

namespace vantora::platform::linux {

// The eventfd a voice signals when an utterance ends; the speech worker polls it. Non-blocking and
// closed on exec.

// A new completion descriptor; negative when none can be created.
int OpenCompletionEvent() noexcept;
void SignalCompletionEvent(int descriptor) noexcept;

// Consumes an eventfd or timerfd count; false when there was none to take.
bool DrainEventCount(int descriptor) noexcept;

}  // namespace vantora::platform::linux
