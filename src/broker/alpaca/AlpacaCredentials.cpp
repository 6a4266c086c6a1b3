/*
 * Implements the credential record's construction, wiping moves, validity check and feed naming.
 * Every copy of text goes through CopyWiped, so a failed allocation leaves an empty target rather
 * than a partial secret. Moves copy into the destination's own sensitive strings and then clear
 * the source, instead of handing buffers over.
 */
#include "broker/alpaca/AlpacaCredentials.h"

#include <utility>

namespace vantora::broker {
namespace {

bool HoldsControlByte(std::string_view text) noexcept {
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        // Bytes 128 and above pass, so multi-byte UTF-8 text is allowed; only ASCII controls and
        // DEL count.
        if (value < 32 || value == 127) {
            return true;
        }
    }
    return false;
}

// Copies into target; a failed copy leaves target wiped and empty before the failure propagates.
void CopyWiped(sensitive::SensitiveString& target, std::string_view text) {
    try {
        target.assign(text);
    } catch (...) {
        target.Clear();
        throw;
    }
}

}  // namespace

AlpacaCredentials::AlpacaCredentials(std::string_view keyIdText, std::string_view secretKeyText, std::int32_t feedValue)
    : feed(feedValue) {
    CopyWiped(keyId, keyIdText);
    CopyWiped(secretKey, secretKeyText);
}

// The source is cleared only after both copies succeeded; if a copy throws, the source still holds
// its text.
AlpacaCredentials::AlpacaCredentials(AlpacaCredentials&& other) : feed(other.feed) {
    CopyWiped(keyId, other.keyId.view());
    CopyWiped(secretKey, other.secretKey.view());
    other.keyId.Clear();
    other.secretKey.Clear();
}

AlpacaCredentials& AlpacaCredentials::operator=(AlpacaCredentials&& other) {
    // Without this guard the clears below would wipe the source, which is this record, before it
    // is copied.
    if (this == &other) {
        return *this;
    }
    // The old key and secret are wiped before the new text is copied in, so a failed copy leaves
    // no old secret behind.
    keyId.Clear();
    secretKey.Clear();
    CopyWiped(keyId, other.keyId.view());
    CopyWiped(secretKey, other.secretKey.view());
    feed = other.feed;
    other.keyId.Clear();
    other.secretKey.Clear();
    return *this;
}

bool AlpacaCredentials::IsValid() const noexcept {
    return !keyId.empty() && !secretKey.empty() && !HoldsControlByte(keyId.view()) &&
           !HoldsControlByte(secretKey.view()) && (feed == AlpacaFeedIex || feed == AlpacaFeedSip);
}

std::string_view AlpacaCredentials::FeedName(std::int32_t feed) noexcept {
    switch (feed) {
    case AlpacaFeedIex:
        return "iex";
    case AlpacaFeedSip:
        return "sip";
    default:
        return {};
    }
}

AlpacaCredentials CopyAlpacaCredentials(const AlpacaCredentials& credentials) {
    return AlpacaCredentials(credentials.keyId.view(), credentials.secretKey.view(), credentials.feed);
}

std::size_t AlpacaCredentialInputCapacity() noexcept {
    // One byte beyond the secret limit, for the terminating zero: 2561.
    return AlpacaSecretKeyMaxBytes + 1;
}

}  // namespace vantora::broker
