#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>

namespace vantora::platform::linux {

// Wakes the UI loop, asleep in SDL_WaitEventTimeout, from any thread with one SDL user event: a
// provider that published a snapshot, a speech worker that failed. A wake still in the queue is
// enough, so a fast stream cannot flood it. Whether one is there is asked of the queue itself and
// never remembered: SDL drops whatever is queued when an event filter is installed, and a
// remembered "queued" would then silence every later wake.
class LinuxLoopWake {
public:
    // Reserves the event type, before any thread may wake; false when SDL has none left.
    bool Register();
    bool Registered() const { return type_ != 0; }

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
};

}  // namespace vantora::platform::linux
