#pragma once

#include <cstdint>

#include "broker/SensitiveString.h"

// A validated browser callback: the sign-in answer, wiped whenever it is dropped.
struct AuthorizationCallback {
    static constexpr std::uint8_t SchwabProvider = 0;

    std::uint8_t provider = SchwabProvider;
    // The part of the callback URL after its prefix, beginning with '?'.
    vantora::broker::sensitive::SensitiveString query;

    AuthorizationCallback() = default;
    AuthorizationCallback(const AuthorizationCallback&) = delete;
    AuthorizationCallback& operator=(const AuthorizationCallback&) = delete;
    // The target's own query is wiped; the source is left with an empty query.
    AuthorizationCallback(AuthorizationCallback&&) noexcept = default;
    AuthorizationCallback& operator=(AuthorizationCallback&&) noexcept = default;

    void Clear() noexcept {
        query.Reset();
        provider = SchwabProvider;
    }
};
