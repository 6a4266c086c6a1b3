/*
 * Keeps the one moment a keyring call gives up and moves it as prompts open and close and as the
 * program quits. The methods rewrite expiresAt_ from the times they are given and never read the
 * clock.
 */
#include "platform/linux/keyring/KeyringCallBound.h"

#include <algorithm>

namespace vantora::platform::linux {

KeyringCallBound::KeyringCallBound(Clock::time_point start, std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds promptTimeout)
    : timeout_(timeout), promptTimeout_(promptTimeout), expiresAt_(start + timeout) {}

void KeyringCallBound::PromptOpened(Clock::time_point at) {
    if (at >= expiresAt_) {
        return;
    }
    promptOpen_ = true;
    // Nobody is left to answer a prompt once the window has gone.
    expiresAt_ = endBy_ ? at : at + promptTimeout_;
}

void KeyringCallBound::PromptClosed(Clock::time_point at) {
    promptOpen_ = false;
    // After a quit, the fresh timeout is capped: closing at 5 s with a 10 s timeout and endBy at 8
    // s gives 8 s.
    expiresAt_ = endBy_ ? std::min(at + timeout_, *endBy_) : at + timeout_;
}

void KeyringCallBound::Quit(Clock::time_point at, Clock::time_point endBy) {
    endBy_ = endBy;
    // An open prompt ends now; otherwise the earlier moment wins.
    expiresAt_ = promptOpen_ ? at : std::min(expiresAt_, endBy);
}

}  // namespace vantora::platform::linux
