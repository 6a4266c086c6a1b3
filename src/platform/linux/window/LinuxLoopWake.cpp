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
    // A full queue refuses it; the next wake tries again.
    SDL_PushEvent(&event);
}

bool LinuxLoopWake::Take(const SDL_Event& event) const {
    return type_ != 0 && event.type == type_;
}

std::function<void()> LinuxLoopWake::Notifier() {
    return [this] { Wake(); };
}

}  // namespace vantora::platform::linux
