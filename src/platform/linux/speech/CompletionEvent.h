#pragma once

namespace vantora::platform::linux {

// The eventfd a voice signals when an utterance ends; the speech worker polls it and then
// drains it, so several completions read as one wake-up. Non-blocking and closed on exec.

// A new completion descriptor; negative when none can be created.
int OpenCompletionEvent() noexcept;
void SignalCompletionEvent(int descriptor) noexcept;
void DrainCompletionEvent(int descriptor) noexcept;

}  // namespace vantora::platform::linux
