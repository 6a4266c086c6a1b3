#include "platform/linux/window/LinuxDisplayLoss.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace vantora::platform::linux {

namespace {

std::atomic<bool> lost{false};

// Called first for every connection; Xlib's own prints a line and returned to the exit below.
int RecordLoss(Display*) {
    lost.store(true);
    return 0;
}

// In place of Xlib's exit(): returning leaves the connection marked broken, so later calls on it return
// at once. The thread that found it keeps Xlib's lock on it, so it is never closed by another thread.
void StayAfterLoss(Display*, void*) {
    lost.store(true);
}

}  // namespace

void WatchForDisplayLoss(_XDisplay* display) {
    static std::once_flag handlerSet;
    std::call_once(handlerSet, [] { XSetIOErrorHandler(RecordLoss); });
    if (display != nullptr) {
        XSetIOErrorExitHandler(display, StayAfterLoss, nullptr);
    }
}

bool DisplayLost() {
    return lost.load();
}

}  // namespace vantora::platform::linux
