#pragma once

#include <condition_variable>
#include <mutex>

namespace vantora::broker {

// An auto-reset event: any number of Issue calls while nobody waits wake exactly one Wait.
class TwsSignal {
public:
    void Issue();
    void Wait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool issued_ = false;
};

}  // namespace vantora::broker
