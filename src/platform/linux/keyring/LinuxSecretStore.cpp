/*
 * Stores credentials as Secret Service items through libsecret, one item per target, matched by a
 * schema whose only attribute is the target. Write packs account, comment and secret into one byte
 * string with EncodeStoredCredential, and Read unpacks it with DecodeStoredCredential. Each
 * operation gets a deadline from CallDeadline, either the store-wide one or its own, registered
 * with calls_ so that Quitting reaches it, and passes the deadline's cancellable to the libsecret
 * work run through service_. A failure is worded by CallFailureText from what the deadline saw,
 * and a lookup or delete that leaves the keyring locked fails rather than reporting the entry as
 * missing.
 */
#include "platform/linux/keyring/LinuxSecretStore.h"

#include <libsecret/secret.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "platform/linux/keyring/KeyringCallDeadline.h"
#include "platform/linux/keyring/KeyringCallsAtQuit.h"
#include "platform/linux/keyring/SecretServiceConnection.h"
#include "platform/linux/keyring/SecretServiceUnlockWatch.h"
#include "platform/linux/keyring/SessionBusNames.h"
#include "platform/linux/keyring/UnlockingLookup.h"

namespace vantora::platform::linux {
namespace {

using broker::CredentialReadStatus;
using broker::StoredCredential;
using broker::sensitive::SensitiveString;

constexpr std::string_view Magic = "VTC1";
// Four magic bytes and three 4-byte lengths, so 16 bytes come before the texts.
constexpr std::size_t HeaderBytes = 4 + 3 * 4;

const SecretSchema* CredentialSchema() {
    // Built once; the attribute slots after the first stay zeroed, which ends libsecret's
    // attribute list.
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = "org.vantora.VantoraTicker.Credential";
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &schema;
}

void AppendLength(SensitiveString& bytes, std::size_t length) {
    // Low byte first and 32 bits only: 300 becomes 2C 01 00 00. Callers check that the length fits
    // first.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((length >> shift) & 0xFFu));
    }
}

std::uint32_t ReadLength(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Reads the four bytes at `at` from the highest down, so the last byte is most significant,
    // which undoes AppendLength: 2C 01 00 00 gives 300. The caller keeps at + 4 within bytes.
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

class Attributes {
public:
    // The key is a literal, so the table frees only its values; the value is a copy of the target.
    explicit Attributes(std::string_view target)
        : table_(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free)), target_(target) {
        g_hash_table_insert(table_, const_cast<char*>("target"), g_strndup(target_.data(), target_.size()));
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* Table() const { return table_; }

private:
    GHashTable* table_;
    std::string target_;
};

// The failure text of one call; nothing of the secret is in a GError message.
std::string CallFailureText(std::string_view action, GError* error, KeyringCallDeadline& deadline) {
    std::string text = "The Secret Service ";
    text += action;
    // Checked before Expired, because a call cut off at quit is also marked expired and would
    // otherwise read as a timeout.
    if (deadline.CutAtQuit()) {
        text += " was cut off as the program quit";
    } else if (deadline.Expired()) {
        text += " did not finish in time (is the keyring locked?)";
    } else {
        text += " failed: ";
        text += error != nullptr && error->message != nullptr ? error->message : "unknown error";
    }
    return text;
}

// What a read or a delete says when the keyring holds the entry but stays locked: it is not gone.
constexpr const char* LockedText = "The keyring is locked: its unlock prompt was dismissed or could not be shown";

void ReleaseLookup(UnlockingLookupResult& found) {
    // Drops the value's reference and resets the result, so nothing from an earlier lookup
    // remains.
    if (found.value != nullptr) {
        secret_value_unref(found.value);
    }
    found = UnlockingLookupResult{};
}

// The deadline of one call: the store's one bound when it has one, else the call's own.
KeyringCallDeadline& CallDeadline(const std::unique_ptr<KeyringCallDeadline>& oneBound,
                                  const LinuxSecretStore::Dependencies& dependencies, KeyringCallsAtQuit* calls,
                                  std::optional<KeyringCallDeadline>& own) {
    // own belongs to the caller, so a per-call deadline lives only for the caller's block, and its
    // end stops the watcher.
    if (oneBound)
        return *oneBound;
    return own.emplace(dependencies.timeout, dependencies.promptTimeout, calls);
}

bool HasTarget(std::string_view target, std::string& error) {
    // An embedded NUL would cut the attribute short, since the table holds it as a C string.
    if (target.empty() || target.find('\0') != std::string_view::npos) {
        error = "The credential target name is invalid";
        return false;
    }
    return true;
}

}  // namespace

LinuxSecretStore::Dependencies LinuxSecretStore::DefaultDependencies() {
    return Dependencies{};
}

LinuxSecretStore::LinuxSecretStore() : LinuxSecretStore(DefaultDependencies()) {}

LinuxSecretStore::LinuxSecretStore(Dependencies dependencies)
    : dependencies_(dependencies),
      service_(std::make_unique<ReconnectingSecretService>()),
      calls_(std::make_unique<KeyringCallsAtQuit>()) {
    // Made here so the shared bound counts from the store's construction, and joined to calls_ so
    // a quit reaches it.
    if (dependencies_.oneBound)
        oneBound_ =
            std::make_unique<KeyringCallDeadline>(dependencies_.timeout, dependencies_.promptTimeout, calls_.get());
}

// Members are destroyed in reverse order, so oneBound_ leaves calls_ while calls_ still exists.
LinuxSecretStore::~LinuxSecretStore() = default;

bool EncodeStoredCredential(const StoredCredential& credential, SensitiveString& bytes) {
    constexpr std::size_t Limit = std::numeric_limits<std::uint32_t>::max();
    // Each length must fit the 32-bit header field.
    if (credential.userName.size() > Limit || credential.comment.size() > Limit || credential.secret.size() > Limit) {
        return false;
    }
    // For account "ab", an empty comment and secret "xyz" the result is 16 + 2 + 0 + 3 = 21 bytes.
    bytes.Clear();
    bytes.reserve(HeaderBytes + credential.userName.size() + credential.comment.size() + credential.secret.size());
    bytes.append(Magic);
    AppendLength(bytes, credential.userName.size());
    AppendLength(bytes, credential.comment.size());
    AppendLength(bytes, credential.secret.size());
    bytes.append(credential.userName.view());
    bytes.append(credential.comment);
    bytes.append(credential.secret.view());
    return true;
}

bool DecodeStoredCredential(std::string_view bytes, StoredCredential& credential) {
    if (bytes.size() < HeaderBytes || bytes.substr(0, Magic.size()) != Magic) {
        return false;
    }
    // Held in 64 bits, so the sum below cannot wrap even with three maximal lengths.
    const std::uint64_t userLength = ReadLength(bytes, 4);
    const std::uint64_t commentLength = ReadLength(bytes, 8);
    const std::uint64_t secretLength = ReadLength(bytes, 12);
    // Only an exact match passes: with lengths 2, 0 and 3 the bytes must be 21 long, so short or
    // padded data is refused.
    if (HeaderBytes + userLength + commentLength + secretLength != bytes.size()) {
        return false;
    }
    credential.userName.assign(bytes.substr(HeaderBytes, userLength));
    credential.comment.assign(bytes.substr(HeaderBytes + userLength, commentLength));
    credential.secret.assign(bytes.substr(HeaderBytes + userLength + commentLength, secretLength));
    return true;
}

CredentialReadStatus LinuxSecretStore::Read(std::string_view target, StoredCredential& credential, std::string& error) {
    if (!HasTarget(target, error)) {
        return CredentialReadStatus::Failed;
    }
    const Attributes attributes(target);
    GError* failure = nullptr;
    UnlockingLookupResult found;
    bool answered = false;
    {
        // The block ends a per-call deadline, which leaves calls_ and stops its watcher, before
        // the result is handled. The failure text is worded inside the block because it asks the
        // deadline.
        std::optional<KeyringCallDeadline> own;
        KeyringCallDeadline& deadline = CallDeadline(oneBound_, dependencies_, calls_.get(), own);
        answered = service_->Run(
            deadline,
            [&](SecretService* service, GError** callFailure) {
                // Clears any value from an earlier run of this lambda, so running it again does
                // not leak that value.
                ReleaseLookup(found);
                return LookupUnlocking(service, CredentialSchema(), attributes.Table(), deadline.Cancellable(), found,
                                       callFailure);
            },
            &failure);
        if (!answered) {
            error = CallFailureText("lookup", failure, deadline);
        }
    }
    if (failure != nullptr) {
        g_error_free(failure);
    }
    if (!answered) {
        // Releases whatever the lookup left behind before it failed.
        ReleaseLookup(found);
        return CredentialReadStatus::Failed;
    }
    // A locked keyring is a failure, not NotFound, because the entry may still be there.
    if (found.stillLocked) {
        error = LockedText;
        return CredentialReadStatus::Failed;
    }
    // Taken out of found, so from here on only this reference is released.
    SecretValue* value = std::exchange(found.value, nullptr);
    if (value == nullptr) {
        return CredentialReadStatus::NotFound;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Decoded into a separate object, so credential is left untouched when the entry is damaged.
    StoredCredential decoded;
    const bool valid = bytes != nullptr && DecodeStoredCredential(std::string_view(bytes, length), decoded);
    // The value's own memory is wiped by libsecret when released.
    secret_value_unref(value);
    if (!valid) {
        error = "The saved credential entry is damaged";
        return CredentialReadStatus::Failed;
    }
    credential = std::move(decoded);
    return CredentialReadStatus::Found;
}

bool LinuxSecretStore::Write(std::string_view target, const StoredCredential& credential, std::string& error) {
    if (!HasTarget(target, error)) {
        return false;
    }
    SensitiveString bytes;
    if (!EncodeStoredCredential(credential, bytes)) {
        error = "The credential is too large to save";
        return false;
    }
    const Attributes attributes(target);
    const std::string label(target);
    // Made before the call and released after it, so every run of the lambda stores the same
    // value.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    bytes.Reset();
    GError* failure = nullptr;
    bool stored = false;
    {
        std::optional<KeyringCallDeadline> own;
        KeyringCallDeadline& deadline = CallDeadline(oneBound_, dependencies_, calls_.get(), own);
        stored = service_->Run(
            deadline,
            [&](SecretService* service, GError** callFailure) {
                // The item goes to the default collection with the target as its label.
                return secret_service_store_sync(service, CredentialSchema(), attributes.Table(),
                                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                 deadline.Cancellable(), callFailure) != FALSE;
            },
            &failure);
        if (!stored) {
            error = CallFailureText("save", failure, deadline);
        }
    }
    secret_value_unref(value);
    if (failure != nullptr) {
        g_error_free(failure);
    }
    return stored;
}

bool LinuxSecretStore::Delete(std::string_view target, std::string& error) {
    if (!HasTarget(target, error)) {
        return false;
    }
    const Attributes attributes(target);
    GError* failure = nullptr;
    bool ok = false;
    bool stillLocked = false;
    {
        std::optional<KeyringCallDeadline> own;
        KeyringCallDeadline& deadline = CallDeadline(oneBound_, dependencies_, calls_.get(), own);
        ok = service_->Run(
            deadline,
            [&](SecretService* service, GError** callFailure) {
                return DeleteUnlocking(service, CredentialSchema(), attributes.Table(), deadline.Cancellable(),
                                       stillLocked, callFailure);
            },
            &failure);
        if (!ok) {
            error = CallFailureText("delete", failure, deadline);
        }
    }
    if (failure != nullptr) {
        g_error_free(failure);
    }
    // The delete ran but the keyring stayed locked, so the entry is kept and the call fails.
    if (ok && stillLocked) {
        error = LockedText;
        return false;
    }
    return ok;
}

void LinuxSecretStore::Quitting(std::chrono::milliseconds bound) {
    // Every call under way, and any that joins later, is bound by the first quit's moment.
    calls_->Quit(bound);
}

std::unique_ptr<broker::CredentialUnlockWatch> LinuxSecretStore::WatchUnlock(std::function<void()> unlocked) {
    try {
        return std::make_unique<SecretServiceUnlockWatch>(std::move(unlocked), dependencies_.timeout);
    } catch (...) {
        return nullptr;  // no thread for it: the form's next action reads again
    }
}

bool LinuxSecretStore::Reachable(std::string& reason) {
    std::optional<KeyringCallDeadline> own;
    KeyringCallDeadline& deadline = CallDeadline(oneBound_, dependencies_, calls_.get(), own);
    GError* failure = nullptr;
    // The deadline's cancellable bounds the wait for the session bus.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.Cancellable(), &failure);
    if (bus == nullptr) {
        const bool expired = deadline.Expired();
        reason = "no D-Bus session bus (";
        reason += failure != nullptr && failure->message != nullptr ? failure->message : "unknown error";
        reason += ")";
        if (failure != nullptr) {
            g_error_free(failure);
        }
        return expired;
    }
    // Uses the same cancellable, so both steps share one bound.
    const bool found = SecretServiceOnBus(bus, deadline.Cancellable());
    g_object_unref(bus);
    if (!found) {
        reason = "no Secret Service on the D-Bus session bus";
    }
    return found;
}

}  // namespace vantora::platform::linux
