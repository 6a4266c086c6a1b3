#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>

namespace vantora::platform::linux {

// Wakes the UI loop, asleep in LinuxWindow::WaitForEvents, from any thread with one SDL user event and a
// signal on a descriptor the wait watches: a provider that published a snapshot, a speech worker that
// failed, a global key. A wake still in the queue is enough, so a fast stream cannot flood it. Whether one is there is
// asked of the queue itself and never remembered: SDL drops whatever is queued when an event filter is installed, and a
// remembered "queued" would then silence every later wake.
class LinuxLoopWake {
public:
    LinuxLoopWake() = default;
    ~LinuxLoopWake();
    LinuxLoopWake(const LinuxLoopWake&) = delete;
    LinuxLoopWake& operator=(const LinuxLoopWake&) = delete;

    // Reserves the event type and the descriptor, before any thread may wake; false when SDL has no
    // type left or no descriptor can be made.
    bool Register();
    bool Registered() const { return type_ != 0; }
    // Readable after a wake, until the wait reads it; -1 before Register.
    int Descriptor() const { return signal_; }

    // Any thread.
    void Wake();

    // UI thread, for each event taken from the queue: true for a wake. The loop takes its wakes
    // before it looks for new data, so a publication is either seen by that look or wakes the loop
    // again.
    bool Take(const SDL_Event& event) const;

    // A function that calls Wake; this object must outlive every thread that may call it.
    std::function<void()> Notifier();

private:
    std::uint32_t type_ = 0;
    int signal_ = -1;
};

}  // namespace vantora::platform::linux
