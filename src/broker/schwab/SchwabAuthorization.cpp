/*
 * Checks and handles the OAuth secrets of the sign-in: bearer tokens, the state value, the
 * authorize URL built from them and std::string buffers that held them. BuildAuthorizeUrl checks
 * the app key, callback URL and state, then percent-encodes them into a working buffer, and
 * replaces url only on success. VerifyOAuthState compares in constant time and then wipes the
 * pending state, so a state is checked at most once. WipeSecretString and MoveSecretString zero
 * whole capacities before they release storage.
 */
#include "broker/schwab/SchwabAuthorization.h"

#include <utility>

#include "broker/TextEncoders.h"
#include "broker/schwab/SchwabApi.h"
#include "broker/schwab/SchwabCredentials.h"

namespace vantora::broker {
namespace {

constexpr std::size_t BearerTokenMaxBytes = 16384;
constexpr std::size_t StateMinBytes = 32;
constexpr std::size_t StateMaxBytes = 512;

}  // namespace

bool IsUsableBearerToken(std::string_view token) noexcept {
    if (token.empty() || token.size() > BearerTokenMaxBytes) {
        return false;
    }
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        // Printable ASCII only: space, control bytes and bytes from 0x7F up fail, and so do the
        // double quote and the backslash.
        if (byte < 0x21 || byte > 0x7E || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

bool IsValidOAuthState(std::string_view state) noexcept {
    if (state.size() < StateMinBytes || state.size() > StateMaxBytes) {
        return false;
    }
    for (const char c : state) {
        if (!IsUnreserved(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

AuthorizeUrlResult BuildAuthorizeUrl(std::string_view appKey, std::string_view callbackUrl, std::string_view state,
                                     sensitive::SensitiveString& url) {
    if (!IsValidSchwabAppKey(appKey)) {
        return AuthorizeUrlResult::InvalidAppKey;
    }
    if (!IsValidCallbackUrl(callbackUrl)) {
        return AuthorizeUrlResult::InvalidCallbackUrl;
    }
    if (!IsValidOAuthState(state)) {
        return AuthorizeUrlResult::InvalidState;
    }
    sensitive::SensitiveString working;
    working.append(SchwabApiOrigin);
    working.append(SchwabAuthorizePath);
    working.append("?client_id=");
    AppendPercentEncoded(appKey, working);
    working.append("&redirect_uri=");
    AppendPercentEncoded(callbackUrl, working);
    working.append("&response_type=code&state=");
    AppendPercentEncoded(state, working);
    // The cap applies after encoding, when every expanded byte counts; an oversize URL is reported
    // as InvalidState and url is left untouched.
    if (working.size() > AuthorizeUrlMaxBytes) {
        return AuthorizeUrlResult::InvalidState;
    }
    url.Clear();
    url.assign(working.view());
    return AuthorizeUrlResult::Built;
}

bool AssignOAuthState(std::string& target, std::string_view value) {
    // Refuses to overwrite a held state, so the caller must wipe target first.
    if (!target.empty() || !IsValidOAuthState(value)) {
        return false;
    }
    target.assign(value);
    return true;
}

OAuthStateCheck VerifyOAuthState(std::string& pending, std::string_view returned) noexcept {
    if (pending.empty()) {
        return OAuthStateCheck::NothingPending;
    }
    OAuthStateCheck outcome = OAuthStateCheck::InvalidReturned;
    if (IsValidOAuthState(returned)) {
        const std::size_t length = std::max(pending.size(), returned.size());
        // Starts from the XOR of the lengths, so 32 and 33 bytes give 1 and can never compare
        // Equal. The loop runs to the longer length, padding with zero, so its time depends only
        // on the lengths.
        std::size_t difference = pending.size() ^ returned.size();
        for (std::size_t i = 0; i < length; ++i) {
            const auto left = i < pending.size() ? static_cast<unsigned char>(pending[i]) : 0u;
            const auto right = i < returned.size() ? static_cast<unsigned char>(returned[i]) : 0u;
            difference |= left ^ right;
        }
        outcome = difference == 0 ? OAuthStateCheck::Equal : OAuthStateCheck::Different;
    }
    // Reached on every path past the empty check, including InvalidReturned, so even a malformed
    // return ends the attempt.
    WipeSecretString(pending);
    return outcome;
}

void WipeSecretString(std::string& text) noexcept {
    // Over the whole capacity: an inline buffer or an earlier, longer text may still hold bytes.
    sensitive::SecureZero(text.data(), text.capacity());
    text.clear();
    // Swapping with a fresh string releases the heap block, which clear alone would keep.
    std::string().swap(text);
}

void MoveSecretString(std::string& target, std::string& source) noexcept {
    // A self-move would otherwise wipe the only copy.
    if (&target == &source) {
        return;
    }
    WipeSecretString(target);
    target.swap(source);
    WipeSecretString(source);
}

}  // namespace vantora::broker
