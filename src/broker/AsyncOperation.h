#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantora::broker::transport {

// Why a network operation failed, as the system says it: the errno, Asio or OpenSSL value and its
// words ("connection refused"); the words may be empty.
struct SystemError {
    SystemError(std::int64_t numberIn, std::string wordsIn = {}) : number(numberIn), words(std::move(wordsIn)) {}
    std::int64_t number;
    std::string words;
};

// The cancellable side of one asynchronous network operation.
class AsyncInfo {
public:
    virtual ~AsyncInfo() = default;
    // Ends a pending operation as cancelled and returns at once; no effect once it has ended.
    virtual void Cancel() noexcept = 0;
};

enum class AsyncStatus : std::uint8_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

// One operation of a client, completed by the client's I/O thread and awaited by one worker thread.
// Whichever of completion, failure and cancellation comes first decides the outcome; the others are ignored.
template <typename Result>
class AsyncOperation final : public AsyncInfo {
public:
    using CancelHook = std::function<void()>;

    AsyncOperation() = default;
    explicit AsyncOperation(CancelHook hook) : cancelHook_(std::move(hook)) {}

    // Set by the client before the operation is handed out.
    void SetCancelHook(CancelHook hook) {
        std::lock_guard lock(mutex_);
        if (status_ == AsyncStatus::Started) {
            cancelHook_ = std::move(hook);
        }
    }

    // The hook tells the I/O thread to abandon the operation's I/O. It runs at most once, under the
    // operation's lock, so it must only post work and never call back into the operation.
    void Cancel() noexcept override {
        try {
            std::lock_guard lock(mutex_);
            if (status_ != AsyncStatus::Started) {
                return;
            }
            status_ = AsyncStatus::Canceled;
            if (cancelHook_) {
                cancelHook_();
            }
            cancelHook_ = nullptr;
            ended_.notify_all();
        } catch (...) {
        }
    }

    bool Complete(Result result) {
        std::lock_guard lock(mutex_);
        if (status_ != AsyncStatus::Started) {
            return false;
        }
        result_.emplace(std::move(result));
        status_ = AsyncStatus::Completed;
        cancelHook_ = nullptr;
        ended_.notify_all();
        return true;
    }

    // Completes with fill()'s value, running fill under the operation's lock only while the operation is
    // pending, so that nothing is written into caller-visible buffers after a cancellation.
    template <typename Fill>
    bool CompleteWith(Fill&& fill) {
        std::lock_guard lock(mutex_);
        if (status_ != AsyncStatus::Started) {
            return false;
        }
        result_.emplace(fill());
        status_ = AsyncStatus::Completed;
        cancelHook_ = nullptr;
        ended_.notify_all();
        return true;
    }

    // systemError: the system's error when the failure has one.
    bool Fail(std::optional<transport::SystemError> systemError) {
        std::lock_guard lock(mutex_);
        if (status_ != AsyncStatus::Started) {
            return false;
        }
        systemError_ = std::move(systemError);
        status_ = AsyncStatus::Error;
        cancelHook_ = nullptr;
        ended_.notify_all();
        return true;
    }

    // True while the operation is pending; the I/O thread checks it before touching caller-visible state.
    bool IsStarted() const {
        std::lock_guard lock(mutex_);
        return status_ == AsyncStatus::Started;
    }

    AsyncStatus Wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return status_ != AsyncStatus::Started; });
        return status_;
    }

    // Valid after Wait returned Completed.
    Result TakeResult() {
        std::lock_guard lock(mutex_);
        return std::move(*result_);
    }

    std::optional<transport::SystemError> SystemError() const {
        std::lock_guard lock(mutex_);
        return systemError_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    AsyncStatus status_ = AsyncStatus::Started;
    std::optional<Result> result_;
    std::optional<transport::SystemError> systemError_;
    CancelHook cancelHook_;
};

// An operation without a result, such as a WebSocket connect.
using AsyncAction = AsyncOperation<std::monostate>;

}  // namespace vantora::broker::transport
