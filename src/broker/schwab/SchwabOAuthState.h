#pragma once

#include <cstddef>
#include <span>

#include "broker/SensitiveString.h"

namespace vantora::broker {

inline constexpr std::size_t OAuthStateRandomBytes = 32;

// Makes the fresh, unguessable value that ties a browser return to the sign-in that began it.
class ISchwabOAuthStateGenerator {
public:
    virtual ~ISchwabOAuthStateGenerator() = default;
    // state is replaced only on success.
    virtual bool GenerateState(sensitive::SensitiveString& state) = 0;
};

// base64url without padding of exactly 32 bytes: 43 characters, all unreserved in a URL.
void EncodeBase64Url(std::span<const unsigned char, OAuthStateRandomBytes> bytes, sensitive::SensitiveString& text);

}  // namespace vantora::broker
