/*
 * Runs one boost::asio io_context on its own thread, kept alive by a work guard. Post queues work
 * only until Finish; Finish queues the final work and drops the guard, so run returns once the
 * queue is empty. Join and Stop then wait for the thread.
 */
#include "platform/linux/transport/LinuxIoThread.h"

#include <boost/asio/post.hpp>
#include <utility>

namespace vantora::platform::linux {

LinuxIoThread::LinuxIoThread() : guard_(boost::asio::make_work_guard(context_)) {
    thread_ = std::thread([this] {
        for (;;) {
            try {
                context_.run();
                // Leaves the loop only when run returns normally; a handler's exception re-enters
                // run.
                break;
            } catch (...) {
                // A handler must not end the thread; the failing operation has been reported already.
            }
        }
        finished_.store(true);
    });
}

LinuxIoThread::~LinuxIoThread() {
    Stop(nullptr);
}

bool LinuxIoThread::Post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return false;
    }
    boost::asio::post(context_, std::move(work));
    return true;
}

void LinuxIoThread::Finish(std::function<void()> finalWork) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return;
    }
    stopping_ = true;
    if (finalWork) {
        boost::asio::post(context_, std::move(finalWork));
    }
    // Without the guard, run returns as soon as no work is left.
    guard_.reset();
}

void LinuxIoThread::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void LinuxIoThread::Stop(std::function<void()> finalWork) {
    Finish(std::move(finalWork));
    Join();
}

}  // namespace vantora::platform::linux
