#pragma once
// Owns the one thread on which the keyring calls the UI asks for run.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// Runs keyring calls one at a time, in the order they were asked for, so the window keeps drawing
// while the keyring is slow, locked or hung. Each call's result is handed back to the UI thread,
// where RunFinished runs what the caller asked to be done with it. The keyring bounds each call, so
// Stop and the destructor wait a bounded time.
class KeyringWorker {
public:
    // Whether a call that has not started yet still runs when the worker stops: a read is only useful
    // to a running program, a save or delete keeps the user's data.
    enum class AtStop { Drop, Run };

    // wake is called on the worker after each finished call (to wake the loop); may be empty.
    explicit KeyringWorker(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
    ~KeyringWorker() { Stop(); }
    KeyringWorker(const KeyringWorker&) = delete;
    KeyringWorker& operator=(const KeyringWorker&) = delete;

    // UI thread. work runs on the worker; done then runs in RunFinished with its result. A work that
    // throws gives a default Result, which each result type makes mean a failed call.
    template <typename Result>
    void Submit(std::function<Result()> work, std::function<void(Result&)> done, AtStop atStop) {
        auto result = std::make_shared<Result>();
        Enqueue(
            [work = std::move(work), result] {
                try {
                    *result = work();
                } catch (...) {
                    *result = Result{};
                }
            },
            [done = std::move(done), result] { done(*result); }, atStop);
    }

    // UI thread: what is to be done with the finished calls' results, in the order asked. True when
    // anything ran.
    bool RunFinished();
    // A call is queued or running, or its result waits for RunFinished.
    bool Busy() const;
    // Takes no more calls onto the thread and drops the queued reads; the running call and the queued
    // saves go on. A call asked for later runs on the caller.
    void Close();
    // Closes, waits for the calls that still run and joins the thread; their results stay for
    // RunFinished.
    void Stop();

private:
    struct Call {
        std::function<void()> work;
        std::function<void()> done;
        AtStop atStop = AtStop::Run;
    };

    void Enqueue(std::function<void()> work, std::function<void()> done, AtStop atStop);
    void Run();

    const std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Call> calls_;
    std::deque<std::function<void()>> finished_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;  // started by the first call
};
