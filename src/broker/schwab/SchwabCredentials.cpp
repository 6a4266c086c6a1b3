/*
 * Gives SchwabCredentials moves that copy field by field and then wipe the source, and a
 * destructor that wipes. It also holds the validation rules the blob code calls. A valid record
 * has a printable app key without spaces, a printable secret, and a callback URL that parses as
 * HTTPS. Its refresh token is either empty with expiry 0, or printable with a positive expiry.
 * BuildSchwabBasicAuthorization base64-encodes "key:secret" behind "Basic ".
 */
#include "broker/schwab/SchwabCredentials.h"

#include "broker/TextEncoders.h"
#include "broker/schwab/HttpsUrl.h"

namespace vantora::broker {
namespace {

// Every byte above 0x20 (or from 0x20 when spaces are allowed) and not 0x7F; bytes from 0x80 pass.
bool PrintableBytes(std::string_view text, bool allowSpace) noexcept {
    // With allowSpace false a space is refused, so "a b" passes only when spaces are allowed.
    const unsigned char lowest = allowSpace ? 0x20 : 0x21;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < lowest || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// Copies into the target's own storage, then wipes the source; a failed copy wipes the target and
// leaves the source as it was.
void TakeFields(SchwabCredentials& target, SchwabCredentials& source) {
    try {
        target.appKey.assign(source.appKey.view());
        target.appSecret.assign(source.appSecret.view());
        target.callbackUrl.assign(source.callbackUrl.view());
        target.refreshToken.assign(source.refreshToken.view());
        target.refreshExpiry = source.refreshExpiry;
    } catch (...) {
        target.Wipe();
        // The exception reaches the move constructor's or move assignment's caller with the target
        // already wiped.
        throw;
    }
    source.Wipe();
}

}  // namespace

SchwabCredentials::SchwabCredentials(SchwabCredentials&& other) {
    TakeFields(*this, other);
}

SchwabCredentials& SchwabCredentials::operator=(SchwabCredentials&& other) {
    // Without this, the Wipe below would erase the only copy.
    if (this == &other) {
        return *this;
    }
    // Zeroes the old contents before the new ones are copied in.
    Wipe();
    TakeFields(*this, other);
    return *this;
}

SchwabCredentials::~SchwabCredentials() {
    Wipe();
}

void SchwabCredentials::Wipe() noexcept {
    appKey.Clear();
    appSecret.Clear();
    callbackUrl.Clear();
    refreshToken.Clear();
    refreshExpiry = 0;
}

bool IsValidSchwabAppKey(std::string_view text) noexcept {
    return !text.empty() && text.size() <= SchwabAppKeyMaxBytes && PrintableBytes(text, false);
}

bool IsValidCallbackUrl(std::string_view text) noexcept {
    HttpsUrlParts parts;
    return text.size() <= SchwabCallbackUrlMaxBytes && ParseHttpsUrl(text, parts);
}

bool ValidateSchwabCredentials(const SchwabCredentials& credentials) noexcept {
    const std::string_view secret = credentials.appSecret.view();
    const std::string_view token = credentials.refreshToken.view();
    if (!IsValidSchwabAppKey(credentials.appKey.view())) {
        return false;
    }
    if (secret.empty() || secret.size() > SchwabAppSecretMaxBytes || !PrintableBytes(secret, true)) {
        return false;
    }
    if (!IsValidCallbackUrl(credentials.callbackUrl.view())) {
        return false;
    }
    if (token.empty()) {
        // An empty token is valid only with expiry 0.
        return credentials.refreshExpiry == 0;
    }
    return token.size() <= SchwabRefreshTokenMaxBytes && PrintableBytes(token, true) && credentials.refreshExpiry > 0;
}

bool HasUsableRefreshToken(const SchwabCredentials& credentials, std::int64_t now) noexcept {
    // The expiry is the first moment the token is unusable: with expiry 100, now 99 passes and now
    // 100 fails; a negative now always fails.
    return now >= 0 && ValidateSchwabCredentials(credentials) && !credentials.refreshToken.empty() &&
           now < credentials.refreshExpiry;
}

bool BuildSchwabBasicAuthorization(const SchwabCredentials& credentials, sensitive::SensitiveString& authorization) {
    sensitive::SensitiveString pair;
    // Reserved to the exact size so the appends do not reallocate and leave copies of the secret
    // behind.
    pair.reserve(credentials.appKey.size() + 1 + credentials.appSecret.size());
    pair += credentials.appKey.view();
    pair += ':';
    pair += credentials.appSecret.view();
    sensitive::SensitiveString encoded;
    if (!EncodeBase64(pair.view(), encoded) || encoded.empty()) {
        return false;
    }
    // Reset only after encoding succeeds, so a false return leaves authorization as it was.
    authorization.Reset();
    authorization += "Basic ";
    authorization += encoded.view();
    return true;
}

}  // namespace vantora::broker
