#include "platform/linux/transport/LinuxIoThread.h"

#include <boost/asio/post.hpp>
#include <utility>

namespace vantora::platform::linux {

LinuxIoThread::LinuxIoThread() : guard_(boost::asio::make_work_guard(context_)) {
    thread_ = std::thread([this] {
        for (;;) {
            try {
                context_.run();
                return;
            } catch (...) {
                // A handler must not end the thread; the failing operation has been reported already.
            }
        }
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

void LinuxIoThread::Stop(std::function<void()> finalWork) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            if (finalWork) {
                boost::asio::post(context_, std::move(finalWork));
            }
            guard_.reset();
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace vantora::platform::linux
