/*
 * Loads, saves and deletes the Alpaca key pair and feed in a credential store under one fixed
 * target: the key id is the entry's user name, the feed name its comment and the secret key its
 * secret. Loading turns the store's read status into the three load codes and checks the raw entry
 * before the caller's record is touched. Saving checks validity and size limits before anything is
 * written.
 */
#include "broker/alpaca/AlpacaCredentialStore.h"

#include "broker/Utf8Text.h"

namespace vantora::broker {
namespace {

constexpr std::string_view InvalidSavedText = "The saved Alpaca credentials are invalid";

// Maps a stored comment back to a feed number; any text other than exactly one of the two feed
// names gives -1, which the loader reports as an invalid entry.
std::int32_t FeedFromComment(std::string_view comment) {
    if (comment == AlpacaCredentials::FeedName(AlpacaFeedIex)) {
        return AlpacaFeedIex;
    }
    if (comment == AlpacaCredentials::FeedName(AlpacaFeedSip)) {
        return AlpacaFeedSip;
    }
    return -1;
}

}  // namespace

int LoadAlpacaCredentials(CredentialStore& store, AlpacaCredentials& credentials, std::string& error) {
    StoredCredential stored;
    switch (store.Read(AlpacaCredentialTarget, stored, error)) {
    case CredentialReadStatus::Found:
        break;
    case CredentialReadStatus::NotFound:
        return AlpacaCredentialsNotSaved;
    // Every status other than Found and NotFound counts as unreadable; the store's own error text
    // is kept when it gave one.
    default:
        if (error.empty()) {
            error = "Reading the saved Alpaca credentials failed";
        }
        return AlpacaCredentialsUnreadable;
    }
    // The raw entry is checked first: a known feed, a key id that is strict UTF-8 and not empty
    // (an empty id has UTF-16 length 0), and a non-empty secret.
    const std::int32_t feed = FeedFromComment(stored.comment);
    const auto keyIdUnits = Utf16LengthOfUtf8(stored.userName.view());
    if (feed < 0 || !keyIdUnits || *keyIdUnits == 0 || stored.secret.empty()) {
        error = InvalidSavedText;
        return AlpacaCredentialsUnreadable;
    }
    // IsValid also rejects control bytes, so a stored key containing a tab is still reported as
    // unreadable.
    AlpacaCredentials loaded(stored.userName.view(), stored.secret.view(), feed);
    if (!loaded.IsValid()) {
        error = InvalidSavedText;
        return AlpacaCredentialsUnreadable;
    }
    // The caller's record is replaced only after every check passed, so a failed load leaves it as
    // it was.
    credentials = std::move(loaded);
    return AlpacaCredentialsLoaded;
}

bool SaveAlpacaCredentials(CredentialStore& store, const AlpacaCredentials& credentials, std::string& error) {
    if (!credentials.IsValid()) {
        error = "The Alpaca credentials are invalid";
        return false;
    }
    if (credentials.secretKey.size() > AlpacaSecretKeyMaxBytes) {
        error = "The Alpaca secret key is too long";
        return false;
    }
    const auto keyIdUnits = Utf16LengthOfUtf8(credentials.keyId.view());
    // The key id is measured in UTF-16 units, so a 513-character ASCII id passes and 514 fails;
    // text that is not strict UTF-8 has no length and fails too.
    if (!keyIdUnits || *keyIdUnits > AlpacaKeyIdMaxUtf16Units) {
        error = "The Alpaca key ID is too long or not valid text";
        return false;
    }
    StoredCredential stored;
    stored.userName.assign(credentials.keyId.view());
    stored.comment = AlpacaCredentials::FeedName(credentials.feed);
    stored.secret.assign(credentials.secretKey.view());
    return store.Write(AlpacaCredentialTarget, stored, error);
}

bool DeleteAlpacaCredentials(CredentialStore& store, std::string& error) {
    return store.Delete(AlpacaCredentialTarget, error);
}

}  // namespace vantora::broker
