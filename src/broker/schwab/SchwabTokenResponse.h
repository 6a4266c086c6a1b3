#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "broker/schwab/SchwabTokenSet.h"

namespace vantora::broker {

enum class TokenResponseKind : std::uint8_t { AuthorizationCode = 0, RefreshToken = 1 };

struct TokenResponseContext {
    TokenResponseKind kind = TokenResponseKind::AuthorizationCode;
    std::int64_t now = 0;                  // Unix seconds taken by the caller
    std::int64_t storedRefreshExpiry = 0;  // 0 for a code grant; the saved refresh expiry for a refresh
};

enum class TokenResponseParseResult : std::uint8_t {
    Accepted = 0,
    BodyTooLarge = 1,
    InvalidContext = 2,
    Malformed = 3,
    ProviderError = 4,
    MissingAccessToken = 5,
    MissingRefreshToken = 6,
    InvalidTokenType = 7,
    InvalidExpiry = 8,
    AuthorizationExpired = 9,
};

inline constexpr std::size_t TokenResponseMaxBytes = 65536;

// The known members of a token answer, as views into the body.
struct TokenResponseMembers {
    std::optional<std::string_view> accessToken;
    std::optional<std::string_view> refreshToken;
    std::optional<std::string_view> tokenType;
    std::optional<std::uint64_t> expiresIn;
    bool hasError = false;
};

// Accepted, Malformed or ProviderError. A malformed body is Malformed even when it also holds "error".
TokenResponseParseResult ReadTokenResponseMembers(std::string_view body, TokenResponseMembers& members) noexcept;

// The token endpoint's answer to either grant. On Accepted tokens is replaced (its old bytes wiped);
// otherwise it is left as it was. The access token must be one that can travel as a bearer token.
TokenResponseParseResult ParseTokenResponse(std::string_view body, const TokenResponseContext& context,
                                            SchwabTokenSet& tokens);

}  // namespace vantora::broker
