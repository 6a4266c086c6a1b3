#include "platform/linux/speech/CompletionEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vantora::platform::linux {

int OpenCompletionEvent() noexcept {
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void SignalCompletionEvent(int descriptor) noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
}

void DrainCompletionEvent(int descriptor) noexcept {
    std::uint64_t count = 0;
    while (::read(descriptor, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
}

}  // namespace vantora::platform::linux
