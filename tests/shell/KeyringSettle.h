#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/ShellLoop.h"

// Runs passes of the keyring results until every call asked for so far has reached the view; the
// deadline only turns a hang into a failure.
inline void SettleKeyringCalls(ShellLoop& loop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (loop.IsKeyringCallUnderWay()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a keyring call never finished";
        loop.PollKeyringResults();
        std::this_thread::yield();
    }
}
