#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/linux/keyring/KeyringCallBound.h"
#include "platform/linux/keyring/KeyringCallsAtQuit.h"

namespace vantora::platform::linux {

// Cancels a keyring call through its cancellable once the call's bound has passed, unless the call
// ended first. A prompt of the call finds the deadline through that cancellable and moves the bound;
// the cancel ends the call's wait for the prompt at once, without withdrawing the prompt.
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
    // False, and the call counts as run out, when the prompt would come past the call's bound or after a
    // quit: it is then never shown, and the bound stays where it was.
    bool PromptOpened();
    void PromptClosed();
    // Any thread: the program is quitting and the call must end by endBy; an open prompt is left at once.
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
    std::thread watcher_;
};

}  // namespace vantora::platform::linux
