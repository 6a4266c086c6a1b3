/*
 * Keeps the Schwab credentials as one credential-store entry whose secret is the encoded blob,
 * with every load, save and delete serialized by one static mutex. Saving builds the blob in a
 * WipedBlob, copies it into a StoredCredential and writes it under the fixed user name and
 * comment. Loading refuses entries with another user name or an out-of-range size, and decodes
 * into a local before replacing the caller's credentials. FieldLimits checks once that the largest
 * allowed record encodes to exactly the blob limit, and otherwise reports zero limits, which turns
 * input off.
 */
#include "broker/schwab/SchwabCredentialStore.h"

#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "broker/schwab/SchwabCredentialBlob.h"

namespace vantora::broker {
namespace {

// Zeroes the blob before its storage goes.
class WipedBlob {
public:
    WipedBlob() = default;
    // Zeroes the bytes before the vector releases them.
    ~WipedBlob() { sensitive::SecureZero(bytes.data(), bytes.size()); }
    WipedBlob(const WipedBlob&) = delete;
    WipedBlob& operator=(const WipedBlob&) = delete;
    std::vector<unsigned char> bytes;
};

std::mutex& StoreMutex() {
    // A function-local static is initialized once, even when first reached from several threads.
    static std::mutex mutex;
    return mutex;
}

bool BuildBlob(const SchwabCredentials& credentials, WipedBlob& blob) {
    // The size check also refuses credentials that validate but whose blob would exceed what the
    // store accepts.
    return WriteCredentialBlob(credentials, blob.bytes) && !blob.bytes.empty() &&
           blob.bytes.size() <= SchwabCredentialBlobMaxBytes;
}

std::span<const unsigned char> BytesOf(const sensitive::SensitiveString& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

int LoadFrom(CredentialStore& store, std::string_view target, SchwabCredentials& credentials, std::string& error) {
    // Returned without calling the store and without setting error.
    if (target.empty()) {
        return SchwabCredentialsUnreadable;
    }
    const std::lock_guard lock(StoreMutex());
    StoredCredential stored;
    switch (store.Read(target, stored, error)) {
    case CredentialReadStatus::Found:
        break;
    case CredentialReadStatus::NotFound:
        return SchwabCredentialsNotSaved;
    // Any other status; error gets a default text only if the store left it empty.
    default:
        if (error.empty()) {
            error = "Reading the saved Schwab credentials failed";
        }
        return SchwabCredentialsUnreadable;
    }
    // An entry written by anything else under this target is refused, never repaired.
    if (stored.userName.view() != SchwabCredentialUserName || stored.secret.empty() ||
        stored.secret.size() > SchwabCredentialBlobMaxBytes) {
        error = "The saved Schwab credentials are invalid";
        return SchwabCredentialsUnreadable;
    }
    SchwabCredentials decoded;
    // Decoding into a local keeps credentials untouched when the blob is refused.
    if (!ReadCredentialBlob(BytesOf(stored.secret), decoded)) {
        error = "The saved Schwab credentials are invalid";
        return SchwabCredentialsUnreadable;
    }
    credentials = std::move(decoded);
    return SchwabCredentialsLoaded;
}

bool SaveTo(CredentialStore& store, std::string_view target, const SchwabCredentials& credentials, std::string& error) {
    if (target.empty()) {
        return false;
    }
    const std::lock_guard lock(StoreMutex());
    StoredCredential stored;
    {
        // The scope ends before Write, so the blob's bytes are zeroed before the store is called.
        WipedBlob blob;
        if (!BuildBlob(credentials, blob)) {
            error = "The Schwab credentials are invalid";
            return false;
        }
        stored.secret.assign(std::string_view(reinterpret_cast<const char*>(blob.bytes.data()), blob.bytes.size()));
    }
    stored.userName.assign(SchwabCredentialUserName);
    stored.comment = SchwabCredentialComment;
    // The lock is held through the write, so a load cannot see a half-replaced entry.
    return store.Write(target, stored, error);
}

bool DeleteFrom(CredentialStore& store, std::string_view target, std::string& error) {
    if (target.empty()) {
        return false;
    }
    const std::lock_guard lock(StoreMutex());
    return store.Delete(target, error);
}

// The largest record the rules allow; its blob must come out at exactly the store's limit.
std::pair<std::size_t, std::size_t> FieldLimits() {
    static const std::pair<std::size_t, std::size_t> limits = [] {
        SchwabCredentials worst;
        worst.appKey.assign(std::string(SchwabAppKeyMaxBytes, 'k'));
        worst.appSecret.assign(std::string(SchwabAppSecretMaxBytes, 's'));
        std::string url = "https://h/";
        url.append(SchwabCallbackUrlMaxBytes - url.size(), 'p');
        worst.callbackUrl.assign(url);
        worst.refreshToken.assign(std::string(SchwabRefreshTokenMaxBytes, 't'));
        worst.refreshExpiry = 1;
        WipedBlob blob;
        if (WriteCredentialBlob(worst, blob.bytes) && blob.bytes.size() == SchwabCredentialBlobMaxBytes) {
            return std::pair{SchwabAppKeyMaxBytes, SchwabAppSecretMaxBytes};
        }
        // Any mismatch yields zero for both fields, not just the one at fault.
        return std::pair<std::size_t, std::size_t>{0, 0};
    }();
    return limits;
}

}  // namespace

int LoadSchwabCredentials(CredentialStore& store, SchwabCredentials& credentials, std::string& error) {
    return LoadFrom(store, SchwabCredentialTarget, credentials, error);
}

bool SaveSchwabCredentials(CredentialStore& store, const SchwabCredentials& credentials, std::string& error) {
    return SaveTo(store, SchwabCredentialTarget, credentials, error);
}

bool DeleteSchwabCredentials(CredentialStore& store, std::string& error) {
    return DeleteFrom(store, SchwabCredentialTarget, error);
}

bool CanStoreSchwabCredentials(const SchwabCredentials& credentials) {
    WipedBlob blob;
    return BuildBlob(credentials, blob);
}

std::size_t SchwabAppKeyInputCapacity() {
    const auto limit = FieldLimits().first;
    // One extra byte for the terminating zero; a limit of 0 stays 0 instead of becoming 1.
    return limit == 0 ? 0 : limit + 1;
}

std::size_t SchwabAppSecretInputCapacity() {
    const auto limit = FieldLimits().second;
    return limit == 0 ? 0 : limit + 1;
}

}  // namespace vantora::broker
