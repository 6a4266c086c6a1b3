#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <mutex>
#include <thread>

namespace vantora::platform::linux {

// The one I/O thread of a network client. Work is posted only until Stop, so nothing posted can be
// left unrun once the thread has been joined.
class LinuxIoThread {
public:
    LinuxIoThread();
    ~LinuxIoThread();
    LinuxIoThread(const LinuxIoThread&) = delete;
    LinuxIoThread& operator=(const LinuxIoThread&) = delete;

    boost::asio::io_context& Context() { return context_; }
    // False once stopping: the caller then ends its operation at once.
    bool Post(std::function<void()> work);
    // Runs last on the I/O thread (it must end all I/O), then joins the thread. Not from the I/O thread.
    void Stop(std::function<void()> finalWork);

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vantora::platform::linux
