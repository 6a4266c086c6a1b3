#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "broker/SensitiveString.h"

namespace vantora::broker {

inline constexpr std::int32_t AlpacaFeedIex = 0;
inline constexpr std::int32_t AlpacaFeedSip = 1;

// The user's Alpaca API key pair and feed. Move-only: a move copies the text and wipes the source, so
// a secret is never left behind in a moved-from record.
struct AlpacaCredentials {
    sensitive::SensitiveString keyId;
    sensitive::SensitiveString secretKey;
    std::int32_t feed = AlpacaFeedIex;

    AlpacaCredentials() = default;
    AlpacaCredentials(std::string_view keyIdText, std::string_view secretKeyText, std::int32_t feedValue);
    AlpacaCredentials(AlpacaCredentials&& other);
    AlpacaCredentials& operator=(AlpacaCredentials&& other);
    AlpacaCredentials(const AlpacaCredentials&) = delete;
    AlpacaCredentials& operator=(const AlpacaCredentials&) = delete;
    ~AlpacaCredentials() = default;

    // Both texts present without control bytes (below 32 or 127) and a known feed.
    bool IsValid() const noexcept;
    // "iex", "sip", or empty for any other value.
    static std::string_view FeedName(std::int32_t feed) noexcept;
};

// A separate copy for a client to share; the source is left as it was.
AlpacaCredentials CopyAlpacaCredentials(const AlpacaCredentials& credentials);

inline constexpr std::size_t AlpacaSecretKeyMaxBytes = 2560;
inline constexpr std::size_t AlpacaKeyIdMaxUtf16Units = 513;

// The size of each of the form's two input buffers, the terminating zero included.
std::size_t AlpacaCredentialInputCapacity() noexcept;

}  // namespace vantora::broker
