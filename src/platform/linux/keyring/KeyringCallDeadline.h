#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/linux/keyring/KeyringCallBound.h"
#include "platform/linux/keyring/KeyringCallsAtQuit.h"

namespace vantora::platform::linux {

// Cancels a keyring call through its cancellable once the call's bound has passed, unless the call
// ended first. A prompt of the call finds the deadline through that cancellable and moves the bound.
// A prompt the keyring still holds when the call is abandoned (see KeyringCallBound) is ended by the
// prompt's own abandon, so the call returns and no thread waits on the keyring for good.
// With calls given, the deadline belongs to them while its call runs, so a quit reaches it.
class KeyringCallDeadline {
public:
    KeyringCallDeadline(std::chrono::milliseconds timeout, std::chrono::milliseconds promptTimeout,
                        KeyringCallsAtQuit* calls = nullptr);
    ~KeyringCallDeadline();
    KeyringCallDeadline(const KeyringCallDeadline&) = delete;
    KeyringCallDeadline& operator=(const KeyringCallDeadline&) = delete;

    GCancellable* Cancellable() const { return cancellable_; }
    bool Expired();
    // abandon, when given, ends the open prompt without the keyring; it runs on the deadline's thread.
    void PromptOpened(std::function<void()> abandon = {});
    void PromptClosed();
    // Any thread: the program is quitting and the call must end by endBy; an open prompt is withdrawn.
    void Quit(KeyringCallBound::Clock::time_point endBy);
    // The call was cancelled because the program quit.
    bool CutAtQuit();

    // The deadline whose call uses this cancellable, if any.
    static KeyringCallDeadline* Of(GCancellable* cancellable);

private:
    void Watch();

    GCancellable* cancellable_;
    KeyringCallsAtQuit* calls_;
    std::mutex mutex_;
    std::condition_variable changed_;
    KeyringCallBound bound_;
    bool done_ = false;
    bool expired_ = false;
    std::function<void()> abandon_;
    std::thread watcher_;
};

}  // namespace vantora::platform::linux
