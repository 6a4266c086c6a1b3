#pragma once

#include <cstdint>

#include "broker/SensitiveString.h"

namespace vantora::broker {

// An access token and the refresh token that came with it, with their expiries in Unix seconds (0 when
// absent). Move-only: every way out of a record zeroes its bytes.
class SchwabTokenSet {
public:
    sensitive::SensitiveString accessToken;
    sensitive::SensitiveString refreshToken;
    std::int64_t accessExpiry = 0;
    std::int64_t refreshExpiry = 0;

    SchwabTokenSet() = default;
    SchwabTokenSet(SchwabTokenSet&& other) noexcept;
    SchwabTokenSet& operator=(SchwabTokenSet&& other) noexcept;
    SchwabTokenSet(const SchwabTokenSet&) = delete;
    SchwabTokenSet& operator=(const SchwabTokenSet&) = delete;
    ~SchwabTokenSet();

    // Zeroes and releases both tokens and sets both expiries to 0.
    void Wipe() noexcept;
};

}  // namespace vantora::broker
