/*
 * Runs keyring calls one by one on a worker thread that starts with the first call, and hands
 * their completions back to the UI thread. Enqueue queues each call in calls_. Run takes calls off
 * the front, runs the work without the lock, puts done into finished_ and calls wake_. RunFinished
 * then drains finished_ on the UI thread. mutex_ guards both queues, running_ and stopping_. Close
 * sets stopping_ and drops the AtStop::Drop calls, and Stop then joins the thread.
 */
#include "shell/KeyringWorker.h"

void KeyringWorker::Enqueue(std::function<void()> work, std::function<void()> done, AtStop atStop) {
    {
        std::unique_lock lock(mutex_);
        // Once Stop has joined, thread_ is no longer joinable, but stopping_ keeps a new thread
        // from being started.
        bool started = thread_.joinable();
        if (!started && !stopping_) {
            // Creating a std::thread can throw; catching it leaves started false, so the call runs
            // inline below.
            try {
                thread_ = std::thread([this] { Run(); });
                started = true;
            } catch (...) {
            }
        }
        if (started && !stopping_) {
            calls_.push_back(Call{std::move(work), std::move(done), atStop});
            queued_.notify_all();
            return;
        }
    }
    // No thread to run it on (none could start, or the worker has stopped): the call still happens,
    // here, rather than being lost.
    work();
    std::lock_guard lock(mutex_);
    finished_.push_back(std::move(done));
}

void KeyringWorker::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The wait also ends on stopping_, but the thread returns only once calls_ is empty, so
        // calls kept by Close still run first.
        queued_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
        if (calls_.empty()) {
            return;
        }
        Call call = std::move(calls_.front());
        calls_.pop_front();
        running_ = true;
        // The lock is released for the slow keyring call so that Enqueue, Busy and Close can go on
        // meanwhile.
        lock.unlock();
        call.work();  // catches what it throws itself
        lock.lock();
        running_ = false;
        finished_.push_back(std::move(call.done));
        if (wake_) {
            // wake_ is called without the lock, so it may call back into the worker's locking
            // methods.
            lock.unlock();
            wake_();
            lock.lock();
        }
    }
}

bool KeyringWorker::RunFinished() {
    std::deque<std::function<void()>> finished;
    {
        std::lock_guard lock(mutex_);
        // The swap lets the done callbacks run unlocked and submit new calls; calls finishing
        // meanwhile wait for the next RunFinished.
        finished.swap(finished_);
    }
    for (auto& done : finished) {
        done();
    }
    return !finished.empty();
}

bool KeyringWorker::Busy() const {
    std::lock_guard lock(mutex_);
    // running_ covers a call already taken off calls_ whose done has not reached finished_ yet.
    return running_ || !calls_.empty() || !finished_.empty();
}

void KeyringWorker::Close() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        std::erase_if(calls_, [](const Call& call) { return call.atStop == AtStop::Drop; });
    }
    queued_.notify_all();
}

void KeyringWorker::Stop() {
    Close();
    if (thread_.joinable()) {
        thread_.join();
    }
}
