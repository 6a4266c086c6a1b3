/*
 * Puts a watcher thread on each keyring call that cancels the call's GCancellable once its
 * KeyringCallBound passes. Prompt, quit and teardown calls change the bound under mutex_ and
 * notify changed_, so the watcher re-reads the moment it sleeps until. The cancellable carries a
 * pointer back to this object, so prompt code that holds only the cancellable can reach it through
 * Of. Destruction stops the watcher before the cancellable is released.
 */
#include "platform/linux/keyring/KeyringCallDeadline.h"

namespace vantora::platform::linux {
namespace {

// Key under which the cancellable carries a pointer to its deadline, read by Of.
constexpr const char* DeadlineKey = "vantora-keyring-call-deadline";

}  // namespace

KeyringCallDeadline::KeyringCallDeadline(std::chrono::milliseconds timeout, std::chrono::milliseconds promptTimeout,
                                         KeyringCallsAtQuit* calls)
    : cancellable_(g_cancellable_new()), calls_(calls), bound_(KeyringCallBound::Clock::now(), timeout, promptTimeout) {
    g_object_set_data(G_OBJECT(cancellable_), DeadlineKey, this);
    if (calls_ != nullptr) {
        calls_->Join(*this);
    }
    // Started in the body, after the bound and mutex are built, because Watch reads them at once.
    watcher_ = std::thread([this] { Watch(); });
}

KeyringCallDeadline::~KeyringCallDeadline() {
    if (calls_ != nullptr) {
        // Leaving first means no quit reaches this deadline while it is torn down.
        calls_->Leave(*this);
    }
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    // done_ and the notify wake the watcher before its bound, so join returns without cancelling a
    // call that has finished.
    watcher_.join();
    // Cleared so that Of on a cancellable that outlives this object finds nothing.
    g_object_set_data(G_OBJECT(cancellable_), DeadlineKey, nullptr);
    g_object_unref(cancellable_);
}

bool KeyringCallDeadline::Expired() {
    std::lock_guard lock(mutex_);
    return expired_;
}

bool KeyringCallDeadline::PromptOpened() {
    {
        std::lock_guard lock(mutex_);
        const KeyringCallBound::Clock::time_point now = KeyringCallBound::Clock::now();
        if (expired_ || bound_.Quitting() || now >= bound_.ExpiresAt()) {
            // The watcher cancels the call as it wakes, if it has not yet.
            expired_ = true;
            return false;
        }
        bound_.PromptOpened(now);
    }
    changed_.notify_all();
    return true;
}

void KeyringCallDeadline::PromptClosed() {
    {
        std::lock_guard lock(mutex_);
        bound_.PromptClosed(KeyringCallBound::Clock::now());
    }
    changed_.notify_all();
}

void KeyringCallDeadline::Quit(KeyringCallBound::Clock::time_point endBy) {
    {
        std::lock_guard lock(mutex_);
        bound_.Quit(KeyringCallBound::Clock::now(), endBy);
    }
    changed_.notify_all();
}

bool KeyringCallDeadline::CutAtQuit() {
    std::lock_guard lock(mutex_);
    return expired_ && bound_.Quitting();
}

KeyringCallDeadline* KeyringCallDeadline::Of(GCancellable* cancellable) {
    if (cancellable == nullptr) {
        return nullptr;
    }
    return static_cast<KeyringCallDeadline*>(g_object_get_data(G_OBJECT(cancellable), DeadlineKey));
}

void KeyringCallDeadline::Watch() {
    std::unique_lock lock(mutex_);
    // ExpiresAt is re-read on every wake because prompts and quits move it; the loop also absorbs
    // spurious wakeups.
    while (!done_ && KeyringCallBound::Clock::now() < bound_.ExpiresAt()) {
        changed_.wait_until(lock, bound_.ExpiresAt());
    }
    if (done_) {
        return;
    }
    // Set before the cancel, so Expired and CutAtQuit already report it when the cancel handlers
    // run.
    expired_ = true;
    lock.unlock();
    // The call's cancel handlers run here, on this thread; none of them waits for this deadline or calls
    // the keyring, and a prompt's wait ends in the call's own thread.
    g_cancellable_cancel(cancellable_);
}

}  // namespace vantora::platform::linux
