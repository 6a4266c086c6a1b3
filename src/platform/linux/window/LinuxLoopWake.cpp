#include "platform/linux/window/LinuxLoopWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace vantora::platform::linux {

LinuxLoopWake::~LinuxLoopWake() {
    if (signal_ >= 0) {
        close(signal_);
    }
}

bool LinuxLoopWake::Register() {
    if (type_ != 0) {
        return true;
    }
    const int signal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal < 0) {
        return false;
    }
    const Uint32 type = SDL_RegisterEvents(1);
    if (type == static_cast<Uint32>(-1)) {
        close(signal);
        return false;
    }
    signal_ = signal;
    type_ = type;
    return true;
}

void LinuxLoopWake::Wake() {
    if (type_ == 0) {
        return;
    }
    // Negative: the event system is shut down and nothing can wake. Two threads may both find no
    // wake and push one each; the spare one costs the loop an idle pass.
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type_, type_) != 0) {
        return;
    }
    SDL_Event event{};
    event.type = type_;
    // A full queue refuses it; the next wake tries again. The signal comes after the push: the wait
    // reads the signal before it looks at the queue.
    SDL_PushEvent(&event);
    eventfd_write(signal_, 1);
}

bool LinuxLoopWake::Take(const SDL_Event& event) const {
    return type_ != 0 && event.type == type_;
}

std::function<void()> LinuxLoopWake::Notifier() {
    return [this] { Wake(); };
}

}  // namespace vantora::platform::linux
