/*
 * Checks that Write can be called from many threads at once. Eight writers each log 500 entries
 * while a poller calls CurrentFileName and TakeLastError, then the file is read back. The fake
 * clock never moves, so every line shares one stamp and no rollover happens. A sorted comparison
 * then checks that each entry appears exactly once and whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/linux/system/LoggerTestSupport.h"
#include "support/TemporaryFolder.h"

namespace vantora::platform::linux {
namespace {

TEST(DiagnosticLoggerThreadedTest, ConcurrentWritersLeaveWholeLines) {
    constexpr int Threads = 8;
    constexpr int EntriesPerThread = 500;
    testing::TemporaryFolder temporary;
    auto clock = std::make_shared<testing::FakeLocalClock>(diagnostics::LocalDateTime{2026, 3, 9, 7, 5, 59, 123});
    auto logger = testing::MakeLogger(clock, temporary.Path().string(),
                                      std::make_shared<testing::ScriptedLogFileWriter::Script>());
    std::string error;
    ASSERT_TRUE(logger->EnableLogging(error)) << error;
    const std::string name = logger->CurrentFileName();

    std::atomic<bool> writing = true;
    std::vector<std::thread> writers;
    for (int thread = 0; thread < Threads; ++thread) {
        writers.emplace_back([&logger, thread] {
            const std::string symbol = "T" + std::to_string(thread);
            for (int entry = 0; entry < EntriesPerThread; ++entry) {
                // The embedded newline must come out as a space; otherwise each entry would split
                // into two lines and the count check would fail.
                const std::string message = "entry " + std::to_string(entry) + " with\na break";
                logger->Write({diagnostics::DiagnosticLevel::Info, "worker", "tick", "", symbol, message});
            }
        });
    }
    // The UI thread polls while the workers write.
    std::thread poller([&] {
        while (writing) {
            EXPECT_EQ(logger->CurrentFileName(), name);
            EXPECT_EQ(logger->TakeLastError(), std::nullopt);
        }
    });
    for (auto& writer : writers)
        writer.join();
    writing = false;
    poller.join();
    logger.reset();

    auto lines = testing::ReadLines((temporary.Path() / name).string());
    // The enabled line, 8 × 500 = 4000 entries and a last line written after them when the logger
    // is destroyed give 4002.
    ASSERT_EQ(lines.size(), 2u + Threads * EntriesPerThread);
    lines.erase(lines.begin());
    lines.pop_back();
    std::vector<std::string> expected;
    for (int thread = 0; thread < Threads; ++thread) {
        for (int entry = 0; entry < EntriesPerThread; ++entry) {
            expected.push_back("2026-03-09 07:05:59.123 level=INFO component=\"worker\" stage=\"tick\" symbol=\"T" +
                               std::to_string(thread) + "\" message=\"entry " + std::to_string(entry) +
                               " with a break\"");
        }
    }
    // Sorting removes the interleaving order of threads, so only content and count are compared.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(lines == expected) << "lines were lost, duplicated or interleaved";
}

}  // namespace
}  // namespace vantora::platform::linux
