#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace vantora::platform::linux {

// Wakes the UI loop, asleep in SDL_WaitEventTimeout, from any thread with one SDL user event: a
// provider that published a snapshot, a speech worker that failed. While a wake is queued and not
// yet taken, further wakes add nothing, so a fast stream cannot flood the event queue.
class LinuxLoopWake {
public:
    // Reserves the event type; false when SDL has none left.
    bool Register();
    bool Registered() const { return type_ != 0; }

    // Any thread.
    void Wake();

    // UI thread, for each event taken from the queue: true for a wake, which is then consumed.
    // The loop takes its wakes before it looks for new data, so no wake is ever lost.
    bool Take(const SDL_Event& event);

    // A function that calls Wake; this object must outlive every thread that may call it.
    std::function<void()> Notifier();

private:
    std::uint32_t type_ = 0;
    std::atomic<bool> queued_{false};
};

}  // namespace vantora::platform::linux
