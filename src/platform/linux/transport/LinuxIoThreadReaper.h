#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/transport/LinuxIoThread.h"

namespace vantora::platform::linux {

// Keeps the I/O threads of clients that went away while their connection still ends (a WebSocket close
// handshake, bounded by its own time limit), so releasing a client never waits for its peer. A thread is
// joined once it has ended, and at the latest when the reaper goes.
class LinuxIoThreadReaper {
public:
    LinuxIoThreadReaper() = default;
    ~LinuxIoThreadReaper();
    LinuxIoThreadReaper(const LinuxIoThreadReaper&) = delete;
    LinuxIoThreadReaper& operator=(const LinuxIoThreadReaper&) = delete;

    // Runs finalWork last on the thread (LinuxIoThread::Finish) and keeps the thread until it ends.
    // Never waits for it.
    void Retire(std::shared_ptr<LinuxIoThread> io, std::function<void()> finalWork);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<LinuxIoThread>> retired_;
};

}  // namespace vantora::platform::linux
