#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "broker/SensitiveString.h"

namespace vantora::broker {

enum class AuthorizeUrlResult : std::uint8_t { Built = 0, InvalidAppKey = 1, InvalidCallbackUrl = 2, InvalidState = 3 };

enum class OAuthStateCheck : std::uint8_t { Equal = 0, NothingPending = 1, InvalidReturned = 2, Different = 3 };

inline constexpr std::size_t AuthorizeUrlMaxBytes = 4096;

// 1-16384 bytes of 0x21-0x7E without a double quote or backslash: what may follow "Bearer ".
bool IsUsableBearerToken(std::string_view token) noexcept;

// An OAuth state: 32-512 RFC 3986 unreserved bytes.
bool IsValidOAuthState(std::string_view state) noexcept;

// The sign-in page address with client id, redirect URI, response type and state. url is replaced only
// on Built; it carries the state, so it is a secret.
AuthorizeUrlResult BuildAuthorizeUrl(std::string_view appKey, std::string_view callbackUrl, std::string_view state,
                                     sensitive::SensitiveString& url);

// Stores a new state into an empty target; false, target unchanged, when it is not empty or the value
// breaks the state rule.
bool AssignOAuthState(std::string& target, std::string_view value);

// Compares in constant time and consumes pending whatever the outcome: a state is good for one check.
OAuthStateCheck VerifyOAuthState(std::string& pending, std::string_view returned) noexcept;

// Zeroes every byte, empties the string and releases its storage.
void WipeSecretString(std::string& text) noexcept;
// Unless both are the same: wipes target, takes source's text, then wipes source.
void MoveSecretString(std::string& target, std::string& source) noexcept;

}  // namespace vantora::broker
