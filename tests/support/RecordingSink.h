/*
 * Keeps every diagnostic entry written to it, copied into owned strings under one mutex, so test
 * threads can read, count or wait for entries while the program under test keeps writing from its
 * own threads. Entries hands back a copy of the list, and WaitForStage polls CountStage each
 * millisecond until enough entries of a stage have arrived or the timeout passes.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "diagnostics/Sink.h"

namespace vantora::test {

struct RecordedEntry {
    diagnostics::DiagnosticLevel level;
    std::string stage;
    std::string feed;
    std::string symbol;
    std::string message;
};

class RecordingSink final : public diagnostics::Sink {
public:
    void Write(const diagnostics::DiagnosticEntry& entry) noexcept override {
        std::lock_guard lock(mutex_);
        // Each field is copied into a std::string, so the record owns its text once Write returns.
        entries_.push_back({entry.level, std::string(entry.stage), std::string(entry.feed), std::string(entry.symbol),
                            std::string(entry.message)});
    }
    std::vector<RecordedEntry> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t CountStage(std::string_view stage) const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& entry : entries_) {
            // Stage names are compared exactly; with entries staged "open", "open", "closed",
            // CountStage("open") is 2.
            count += entry.stage == stage ? 1 : 0;
        }
        return count;
    }
    // A state is logged just after it is published, so a test that saw the state waits for its
    // entry.
    bool WaitForStage(std::string_view stage, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        // The deadline is fixed once, so the total wait stays near the timeout however long each
        // CountStage takes; the 1 ms sleep keeps the loop from spinning on the mutex.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (CountStage(stage) < count) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    // Mutable so the const readers can still lock it.
    mutable std::mutex mutex_;
    std::vector<RecordedEntry> entries_;
};

}  // namespace vantora::test
