#include "platform/linux/keyring/KeyringCallBound.h"

namespace vantora::platform::linux {

KeyringCallBound::KeyringCallBound(Clock::time_point start, std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds promptTimeout)
    : timeout_(timeout), promptTimeout_(promptTimeout), expiresAt_(start + timeout) {}

void KeyringCallBound::PromptOpened(Clock::time_point at) {
    expiresAt_ = at + promptTimeout_;
}

void KeyringCallBound::PromptClosed(Clock::time_point at) {
    expiresAt_ = at + timeout_;
}

}  // namespace vantora::platform::linux
