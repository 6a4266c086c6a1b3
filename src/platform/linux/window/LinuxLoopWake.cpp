#include "platform/linux/window/LinuxLoopWake.h"

namespace vantora::platform::linux {

bool LinuxLoopWake::Register() {
    const Uint32 type = SDL_RegisterEvents(1);
    if (type == static_cast<Uint32>(-1)) {
        return false;
    }
    type_ = type;
    return true;
}

void LinuxLoopWake::Wake() {
    if (type_ == 0 || queued_.exchange(true)) {
        return;
    }
    SDL_Event event{};
    event.type = type_;
    if (SDL_PushEvent(&event) != 1) {
        // Refused or filtered: the next wake tries again.
        queued_.store(false);
    }
}

bool LinuxLoopWake::Take(const SDL_Event& event) {
    if (type_ == 0 || event.type != type_) {
        return false;
    }
    queued_.store(false);
    return true;
}

std::function<void()> LinuxLoopWake::Notifier() {
    return [this] { Wake(); };
}

}  // namespace vantora::platform::linux
