#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "broker/SensitiveString.h"

namespace vantora::broker {

inline constexpr std::size_t SchwabAppKeyMaxBytes = 512;
inline constexpr std::size_t SchwabAppSecretMaxBytes = 878;
inline constexpr std::size_t SchwabCallbackUrlMaxBytes = 255;
inline constexpr std::size_t SchwabRefreshTokenMaxBytes = 879;

// What a Schwab developer application and its last sign-in leave behind. Move-only: a move copies the
// texts into the target's own storage and zeroes the source, so no secret is left in a moved-from record.
class SchwabCredentials {
public:
    sensitive::SensitiveString appKey;
    sensitive::SensitiveString appSecret;
    sensitive::SensitiveString callbackUrl;
    sensitive::SensitiveString refreshToken;  // empty when there is none
    std::int64_t refreshExpiry = 0;           // Unix seconds; 0 exactly when there is no refresh token

    SchwabCredentials() = default;
    SchwabCredentials(SchwabCredentials&& other);
    SchwabCredentials& operator=(SchwabCredentials&& other);
    SchwabCredentials(const SchwabCredentials&) = delete;
    SchwabCredentials& operator=(const SchwabCredentials&) = delete;
    ~SchwabCredentials();

    // Zeroes and empties the four texts and sets the expiry to 0.
    void Wipe() noexcept;
};

// Every field within its rule, checked in field order.
bool ValidateSchwabCredentials(const SchwabCredentials& credentials) noexcept;
// Valid credentials with a refresh token that is still good at now (strictly before its expiry).
bool HasUsableRefreshToken(const SchwabCredentials& credentials, std::int64_t now) noexcept;
// 1-512 bytes, each above 0x20 and not 0x7F.
bool IsValidSchwabAppKey(std::string_view text) noexcept;
// At most 255 bytes and a strict https URL without query or fragment.
bool IsValidCallbackUrl(std::string_view text) noexcept;
// "Basic " and the base64 of "appKey:appSecret": how the token endpoint authenticates the application.
// False when the pair cannot be encoded; throws std::bad_alloc like any text append.
bool BuildSchwabBasicAuthorization(const SchwabCredentials& credentials, sensitive::SensitiveString& authorization);

}  // namespace vantora::broker
