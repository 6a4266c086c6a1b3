#include "platform/linux/transport/LinuxIoThreadReaper.h"

#include <utility>

namespace vantora::platform::linux {

LinuxIoThreadReaper::~LinuxIoThreadReaper() {
    for (const auto& io : retired_) {
        io->Join();
    }
}

void LinuxIoThreadReaper::Retire(std::shared_ptr<LinuxIoThread> io, std::function<void()> finalWork) {
    io->Finish(std::move(finalWork));
    std::lock_guard lock(mutex_);
    // Threads that have ended are joined at once, so a day of reconnects leaves nothing behind.
    std::erase_if(retired_, [](const std::shared_ptr<LinuxIoThread>& retired) {
        if (!retired->Finished()) {
            return false;
        }
        retired->Join();
        return true;
    });
    retired_.push_back(std::move(io));
}

}  // namespace vantora::platform::linux
