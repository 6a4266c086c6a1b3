#include "platform/linux/keyring/KeyringCallDeadline.h"

#include <utility>

namespace vantora::platform::linux {
namespace {

constexpr const char* DeadlineKey = "vantora-keyring-call-deadline";

}  // namespace

KeyringCallDeadline::KeyringCallDeadline(std::chrono::milliseconds timeout, std::chrono::milliseconds promptTimeout,
                                         KeyringCallsAtQuit* calls)
    : cancellable_(g_cancellable_new()), calls_(calls), bound_(KeyringCallBound::Clock::now(), timeout, promptTimeout) {
    g_object_set_data(G_OBJECT(cancellable_), DeadlineKey, this);
    if (calls_ != nullptr) {
        calls_->Join(*this);
    }
    watcher_ = std::thread([this] { Watch(); });
}

KeyringCallDeadline::~KeyringCallDeadline() {
    if (calls_ != nullptr) {
        calls_->Leave(*this);
    }
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    watcher_.join();
    g_object_set_data(G_OBJECT(cancellable_), DeadlineKey, nullptr);
    g_object_unref(cancellable_);
}

bool KeyringCallDeadline::Expired() {
    std::lock_guard lock(mutex_);
    return expired_;
}

void KeyringCallDeadline::PromptOpened(std::function<void()> abandon) {
    {
        std::lock_guard lock(mutex_);
        bound_.PromptOpened(KeyringCallBound::Clock::now());
        abandon_ = std::move(abandon);
    }
    changed_.notify_all();
}

void KeyringCallDeadline::PromptClosed() {
    {
        std::lock_guard lock(mutex_);
        bound_.PromptClosed(KeyringCallBound::Clock::now());
        abandon_ = nullptr;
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
    const auto waitUntil = [&](auto moment) {
        while (!done_ && KeyringCallBound::Clock::now() < moment()) {
            changed_.wait_until(lock, moment());
        }
        return !done_;
    };
    if (!waitUntil([this] { return bound_.ExpiresAt(); })) {
        return;
    }
    expired_ = true;
    lock.unlock();
    // The call's cancel handlers run here, on this thread; none of them waits for this deadline.
    g_cancellable_cancel(cancellable_);
    lock.lock();
    if (!waitUntil([this] { return bound_.AbandonAt(); })) {
        return;
    }
    const std::function<void()> abandon = std::move(abandon_);
    abandon_ = nullptr;
    lock.unlock();
    if (abandon) {
        abandon();
    }
}

}  // namespace vantora::platform::linux
