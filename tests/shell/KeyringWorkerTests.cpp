/*
 * Checks KeyringWorker, which runs submitted calls one after another on a thread apart from the
 * caller and hands each result to its callback only when the caller runs RunFinished. A Gate holds
 * the first call inside the worker, so the test can look at Busy and RunFinished while it runs.
 * The stop test uses the Drop and Run markings: a queued Drop call is skipped at Stop, and a
 * queued Run call still runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "broker/schwab/SchwabSignInFakes.h"
#include "shell/KeyringWorker.h"

namespace {

using namespace std::chrono_literals;

// text starts as "failed", so a call that throws hands its callback this default; thread records
// which thread ran the call.
struct Answer {
    std::string text = "failed";
    std::thread::id thread;
};

// RunFinished delivers whatever has finished; the loop repeats until no call is left, and the
// deadline turns a hang into a failure.
void RunUntilIdle(KeyringWorker& worker) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (worker.Busy()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        worker.RunFinished();
        std::this_thread::yield();
    }
}

TEST(KeyringWorker, CallsRunOffTheCallerInOrderAndTheirResultsComeBackOnlyWhenAskedFor) {
    std::atomic<int> wakes{0};
    // The callback is counted once per finished call, so three calls give three wakes.
    KeyringWorker worker([&] { ++wakes; });
    vantora::broker::Gate gate;
    std::vector<Answer> answers;
    const auto remember = [&](Answer& answer) { answers.push_back(answer); };
    worker.Submit<Answer>(
        [&] {
            gate.Wait();
            return Answer{"first", std::this_thread::get_id()};
        },
        remember, KeyringWorker::AtStop::Drop);
    worker.Submit<Answer>(
        [] {
            return Answer{"second", std::this_thread::get_id()};
        },
        remember, KeyringWorker::AtStop::Drop);
    worker.Submit<Answer>([]() -> Answer { throw std::runtime_error("keyring gone"); }, remember,
                          KeyringWorker::AtStop::Drop);

    // The first call holds the worker; the caller goes on, and nothing has come back.
    ASSERT_TRUE(gate.WaitEntered());
    EXPECT_TRUE(worker.Busy());
    // While the held call runs, a pass delivers nothing and returns false.
    EXPECT_FALSE(worker.RunFinished());
    EXPECT_TRUE(answers.empty());

    gate.Open();
    RunUntilIdle(worker);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].text, "first");
    EXPECT_EQ(answers[1].text, "second");
    EXPECT_EQ(answers[2].text, "failed");  // a call that threw gives the failed default
    EXPECT_NE(answers[0].thread, std::this_thread::get_id());
    // Both calls ran on one worker thread, in the order they were submitted.
    EXPECT_EQ(answers[0].thread, answers[1].thread);
    EXPECT_EQ(wakes.load(), 3);
}

// At shutdown a queued read is of no use, a queued save still keeps the user's data.
TEST(KeyringWorker, StoppingRunsTheQueuedSavesAndDropsTheQueuedReads) {
    KeyringWorker worker;
    vantora::broker::Gate gate;
    std::vector<std::string> ran;
    std::vector<std::string> results;
    std::mutex ranMutex;
    const auto call = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(ranMutex);
            ran.push_back(name);
            return Answer{name, {}};
        };
    };
    const auto remember = [&](Answer& answer) { results.push_back(answer.text); };
    worker.Submit<Answer>(
        [&] {
            gate.Wait();
            return Answer{"running read", {}};
        },
        remember, KeyringWorker::AtStop::Drop);
    worker.Submit<Answer>(call("queued read"), remember, KeyringWorker::AtStop::Drop);
    worker.Submit<Answer>(call("queued save"), remember, KeyringWorker::AtStop::Run);
    ASSERT_TRUE(gate.WaitEntered());

    // Close comes before the gate opens, so the two later calls are still queued when Stop is
    // asked for.
    worker.Close();
    gate.Open();
    worker.Stop();
    // The read that was already running still gives its result; only the queued read is dropped.
    EXPECT_EQ(ran, std::vector<std::string>{"queued save"});
    EXPECT_TRUE(worker.RunFinished());
    EXPECT_EQ(results, (std::vector<std::string>{"running read", "queued save"}));
    EXPECT_FALSE(worker.Busy());

    // A call asked for after the stop still happens, on the caller.
    worker.Submit<Answer>(call("late save"), remember, KeyringWorker::AtStop::Run);
    EXPECT_TRUE(worker.RunFinished());
    EXPECT_EQ(results.back(), "late save");
}

}  // namespace
