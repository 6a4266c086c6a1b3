#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <mutex>
#include <thread>

namespace vantora::platform::linux {

// The one I/O thread of a network client. Work is posted only until Finish or Stop, so nothing posted
// can be left unrun once the thread has been joined.
class LinuxIoThread {
public:
    LinuxIoThread();
    ~LinuxIoThread();
    LinuxIoThread(const LinuxIoThread&) = delete;
    LinuxIoThread& operator=(const LinuxIoThread&) = delete;

    boost::asio::io_context& Context() { return context_; }
    // False once finishing: the caller then ends its operation at once.
    bool Post(std::function<void()> work);
    // finalWork runs last on the I/O thread (it must end all I/O, at once or within a bound); the thread
    // ends by itself when nothing is left to run. Returns at once.
    void Finish(std::function<void()> finalWork);
    // True once the thread has ended, so that joining it takes no time.
    bool Finished() const { return finished_.load(); }
    // Not from the I/O thread.
    void Join();
    // Finish, then Join.
    void Stop(std::function<void()> finalWork);

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::atomic<bool> finished_ = false;
    std::thread thread_;
};

}  // namespace vantora::platform::linux
