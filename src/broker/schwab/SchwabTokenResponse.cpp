/*
 * Checks a Schwab OAuth token response body and turns it into a SchwabTokenSet with absolute
 * expiries. ReadTokenResponseMembers walks the JSON object once and keeps access_token,
 * refresh_token, token_type, expires_in and error, each at most once and each checked by its own
 * reader; other keys are skipped. ParseTokenResponse first checks the size and the context, then
 * requires a Bearer type and a positive expiry. It adds the lifetimes to context.now with overflow
 * checks and writes tokens only when every check passes.
 */
#include "broker/schwab/SchwabTokenResponse.h"

#include <limits>

#include "broker/JsonReader.h"
#include "broker/schwab/AsciiCase.h"
#include "broker/schwab/SchwabAuthorization.h"

namespace vantora::broker {
namespace {

using Result = TokenResponseParseResult;

constexpr std::size_t RefreshTokenMaxBytes = 879;
constexpr std::size_t ErrorMaxBytes = 256;
constexpr std::int64_t RefreshLifetimeSeconds = 604800;  // seven days from a code grant
constexpr std::int64_t MaxSeconds = std::numeric_limits<std::int64_t>::max();

// Above 0x20, not 0x7F, no quote, no backslash; bytes from 0x80 pass.
bool IsTokenText(std::string_view text, std::size_t maxBytes) noexcept {
    if (text.empty() || text.size() > maxBytes) {
        return false;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// A member may occur once; a repeat or a value outside its rule makes the body malformed.
template <typename Value, typename Read>
bool TakeOnce(std::optional<Value>& slot, std::string_view raw, Read read) noexcept {
    // A repeated key fails here, and a value its reader rejects leaves slot empty and also fails;
    // either way the body reads as Malformed.
    if (slot) {
        return false;
    }
    slot = read(raw);
    return slot.has_value();
}

std::optional<std::string_view> ReadRefreshToken(std::string_view raw) noexcept {
    const auto text = JsonReadString(raw);
    // Keeps only a JSON string that passes IsTokenText: 1 to 879 bytes, with no space, control
    // byte, DEL, quote or backslash.
    return text && IsTokenText(*text, RefreshTokenMaxBytes) ? text : std::nullopt;
}

}  // namespace

// members is cleared first so that nothing from an earlier parse survives. An error member makes
// the result ProviderError even when tokens are present, but only after the whole object has read
// cleanly; a bad member or an invalid cursor gives Malformed first.
TokenResponseParseResult ReadTokenResponseMembers(std::string_view body, TokenResponseMembers& members) noexcept {
    members = TokenResponseMembers{};
    std::optional<std::string_view> error;
    JsonCursor cursor = JsonBeginObject(body);
    while (const auto member = JsonNextMember(cursor)) {
        bool ok = true;
        if (member->key == "access_token") {
            // Only a token that can travel in a Bearer header is worth keeping: bytes from 0x80 are refused
            // here, not by the first request that would send it.
            ok = TakeOnce(members.accessToken, member->value, [](std::string_view raw) {
                const auto text = JsonReadString(raw);
                return text && IsUsableBearerToken(*text) ? text : std::nullopt;
            });
        } else if (member->key == "refresh_token") {
            ok = TakeOnce(members.refreshToken, member->value, ReadRefreshToken);
        } else if (member->key == "token_type") {
            ok = TakeOnce(members.tokenType, member->value, JsonReadString);
        } else if (member->key == "expires_in") {
            // expires_in must be an unsigned JSON number; whether it is zero is judged later by
            // ParseTokenResponse.
            ok = TakeOnce(members.expiresIn, member->value, JsonReadUnsigned);
        } else if (member->key == "error") {
            ok = TakeOnce(error, member->value, [](std::string_view raw) -> std::optional<std::string_view> {
                const auto text = JsonReadString(raw);
                return text && !text->empty() && text->size() <= ErrorMaxBytes ? text : std::nullopt;
            });
        }
        if (!ok) {
            return Result::Malformed;
        }
    }
    // Only a cursor that is still valid after the loop counts as a clean read of the whole object.
    if (!JsonCursorValid(cursor)) {
        return Result::Malformed;
    }
    members.hasError = error.has_value();
    return members.hasError ? Result::ProviderError : Result::Accepted;
}

// A code grant must come with storedRefreshExpiry 0 and needs a refresh token. A refresh grant
// needs a positive stored expiry that is still in the future, may omit the refresh token, and
// keeps the stored expiry.
TokenResponseParseResult ParseTokenResponse(std::string_view body, const TokenResponseContext& context,
                                            SchwabTokenSet& tokens) {
    if (body.size() > TokenResponseMaxBytes) {
        return Result::BodyTooLarge;
    }
    if (context.now < 0) {
        return Result::InvalidContext;
    }
    const bool codeGrant = context.kind == TokenResponseKind::AuthorizationCode;
    if (codeGrant && context.storedRefreshExpiry != 0) {
        return Result::InvalidContext;
    }
    if (!codeGrant) {
        if (context.storedRefreshExpiry < 1) {
            return Result::InvalidContext;
        }
        if (context.now >= context.storedRefreshExpiry) {
            return Result::AuthorizationExpired;
        }
    }
    TokenResponseMembers members;
    if (const Result read = ReadTokenResponseMembers(body, members); read != Result::Accepted) {
        return read;
    }
    if (!members.accessToken) {
        return Result::MissingAccessToken;
    }
    // The type comparison ignores ASCII case, so "bearer" passes.
    if (!members.tokenType || !EqualsIgnoringAsciiCase(*members.tokenType, "Bearer")) {
        return Result::InvalidTokenType;
    }
    if (!members.expiresIn || *members.expiresIn == 0) {
        return Result::InvalidExpiry;
    }
    if (codeGrant && !members.refreshToken) {
        return Result::MissingRefreshToken;
    }
    // Overflow guards: expires_in must fit in int64, and now + expires_in must not pass its
    // maximum. Example: now 1000 and expires_in 1800 give accessExpiry 2800.
    const std::uint64_t expiresIn = *members.expiresIn;
    if (expiresIn > static_cast<std::uint64_t>(MaxSeconds) ||
        static_cast<std::int64_t>(expiresIn) > MaxSeconds - context.now) {
        return Result::InvalidExpiry;
    }
    // A code grant adds seven days (604800 seconds) to now, so now must leave that much room below
    // the maximum.
    if (codeGrant && context.now > MaxSeconds - RefreshLifetimeSeconds) {
        return Result::InvalidExpiry;
    }
    // Built in a local so that tokens is replaced only on Accepted; on any failure it keeps its
    // old contents.
    SchwabTokenSet fresh;
    fresh.accessToken.assign(*members.accessToken);
    if (members.refreshToken) {
        fresh.refreshToken.assign(*members.refreshToken);
    }
    fresh.accessExpiry = context.now + static_cast<std::int64_t>(expiresIn);
    fresh.refreshExpiry = codeGrant ? context.now + RefreshLifetimeSeconds : context.storedRefreshExpiry;
    tokens = std::move(fresh);
    return Result::Accepted;
}

}  // namespace vantora::broker
