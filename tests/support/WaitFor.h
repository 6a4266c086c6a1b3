#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vantora::test {

// Waits for a condition another thread or process makes true; the deadline only turns a hang into a
// failure, it is never what a test waits for.
// How long a call that must not wait for something held may take: far beyond anything a loaded machine
// adds, and far below the wait it would take otherwise (each test holds that for minutes, or for good).
inline constexpr std::chrono::seconds PromptReturn{30};

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vantora::test
