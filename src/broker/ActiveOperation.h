#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "broker/AsyncOperation.h"

namespace vantora::broker::transport {

// Implemented by each client: lets a stop on another thread cancel the operation its worker waits for.
class ActiveOperationRegistry {
public:
    virtual ~ActiveOperationRegistry() = default;
    virtual bool IsOperationCurrent(std::uint64_t token) = 0;
    // False when the token's run was stopped or superseded; the caller then cancels the operation itself.
    virtual bool RegisterActiveOperation(std::uint64_t token, std::shared_ptr<AsyncInfo> info) = 0;
    virtual void UnregisterActiveOperation(const std::shared_ptr<AsyncInfo>& info) = 0;
};

// Keeps an operation registered for the length of one wait.
class ActiveOperationScope {
public:
    ActiveOperationScope(ActiveOperationRegistry& registry, std::uint64_t token, std::shared_ptr<AsyncInfo> info);
    ~ActiveOperationScope();
    ActiveOperationScope(const ActiveOperationScope&) = delete;
    ActiveOperationScope& operator=(const ActiveOperationScope&) = delete;

    bool Registered() const { return registered_; }

private:
    ActiveOperationRegistry* registry_;
    std::shared_ptr<AsyncInfo> info_;
    bool registered_ = false;
};

void CancelOperation(const std::shared_ptr<AsyncInfo>& info) noexcept;

std::string FailedText(std::string_view what);
// what + " failed with system error " + the number, then its words in parentheses when it has any:
// "Connecting to the Alpaca WebSocket failed with system error 111 (connection refused)".
std::string SystemErrorText(std::string_view what, const SystemError& error);
// A system's message as the words of a failure text: without its parenthesised note or final full
// stop, and lower-cased at the start unless it begins with an acronym ("Connection refused" gives
// "connection refused", "Host not found (authoritative)" gives "host not found").
std::string SystemErrorWords(std::string_view message);

namespace detail {
// Waits for a registered operation and turns its end into at most one text; true when it completed.
template <typename Result>
bool AwaitRegistered(AsyncOperation<Result>& operation, const std::shared_ptr<AsyncInfo>& info,
                     ActiveOperationRegistry& registry, std::uint64_t token, std::string_view what,
                     std::string& error) {
    try {
        ActiveOperationScope scope(registry, token, info);
        if (!scope.Registered()) {
            CancelOperation(info);
            return false;
        }
        switch (operation.Wait()) {
        case AsyncStatus::Completed:
            return true;
        case AsyncStatus::Canceled:
            // A cancellation while the run is still current did not come from a stop.
            if (registry.IsOperationCurrent(token)) {
                error = FailedText(what);
            }
            return false;
        default:
            if (const auto code = operation.SystemError()) {
                error = SystemErrorText(what, *code);
            } else {
                error = FailedText(what);
            }
            return false;
        }
    } catch (...) {
        error = FailedText(what);
        return false;
    }
}
}  // namespace detail

// An action gives true once completed; an operation with a result gives that result. A stop that
// cancels the wait leaves error untouched.
inline bool AwaitRegisteredOperation(const std::shared_ptr<AsyncAction>& operation, ActiveOperationRegistry& registry,
                                     std::uint64_t token, std::string_view what, std::string& error) {
    if (!operation) {
        error = FailedText(what);
        return false;
    }
    return detail::AwaitRegistered(*operation, operation, registry, token, what, error);
}

template <typename Result>
requires(!std::is_same_v<Result, std::monostate>) std::optional<Result> AwaitRegisteredOperation(
    const std::shared_ptr<AsyncOperation<Result>>& operation, ActiveOperationRegistry& registry, std::uint64_t token,
    std::string_view what, std::string& error) {
    if (!operation) {
        error = FailedText(what);
        return std::nullopt;
    }
    if (!detail::AwaitRegistered(*operation, operation, registry, token, what, error)) {
        return std::nullopt;
    }
    try {
        return operation->TakeResult();
    } catch (...) {
        error = FailedText(what);
        return std::nullopt;
    }
}

}  // namespace vantora::broker::transport
