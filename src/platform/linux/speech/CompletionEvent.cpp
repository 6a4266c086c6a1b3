/*
 * Wraps a Linux eventfd counter. Each signal adds one, and one read takes the whole count and
 * resets it to zero, so signals that pile up before a drain are consumed together.
 */
#include "platform/linux/speech/CompletionEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vantora::platform::linux {

int OpenCompletionEvent() noexcept {
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void SignalCompletionEvent(int descriptor) noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
}

bool DrainEventCount(int descriptor) noexcept {
    std::uint64_t count = 0;
    for (;;) {
        const ssize_t got = ::read(descriptor, &count, sizeof count);
        if (got == static_cast<ssize_t>(sizeof count)) {
            return true;
        }
        // Only an interrupted read is retried. A zero counter makes this non-blocking read fail,
        // which gives false.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

}  // namespace vantora::platform::linux
