#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "broker/SensitiveString.h"

namespace vantora::broker {

// One saved entry: an account name, a short plain comment and the secret bytes. Account and secret
// are wiped when released.
struct StoredCredential {
    sensitive::SensitiveString userName;
    std::string comment;
    sensitive::SensitiveString secret;
};

// A watch on the store for a locked part of it being opened (the user unlocked the keyring). Dropping it
// ends the watch: once its destructor has returned, its callback never runs again.
class CredentialUnlockWatch {
public:
    virtual ~CredentialUnlockWatch() = default;
};

enum class CredentialReadStatus : std::uint8_t { Found = 0, NotFound = 1, Failed = 2 };

// The user's credential store, one entry per target name. Calls wait a bounded time; error says why
// a call failed and never holds secret bytes.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual CredentialReadStatus Read(std::string_view target, StoredCredential& credential, std::string& error) = 0;
    // Replaces an entry saved earlier under the same target.
    virtual bool Write(std::string_view target, const StoredCredential& credential, std::string& error) = 0;
    // True also when nothing was saved under the target; false, with the reason, when the store cannot
    // be asked at all.
    virtual bool Delete(std::string_view target, std::string& error) = 0;
    // False, with the reason, when no store answers on this desktop at all (no keyring), so nothing can
    // have been saved in one. Asked after a failed call, to tell that case from a store that failed.
    virtual bool Reachable(std::string& reason) {
        (void)reason;
        return true;
    }
    // The program is quitting: a call still waiting on the user (a password prompt) stops waiting at once,
    // and every call under way or asked for later ends within bound. Any thread.
    virtual void Quitting(std::chrono::milliseconds bound) { (void)bound; }
    // Calls unlocked, on a thread of the watch's own and without waiting on the store, each time the store
    // tells that a locked part of it was opened, until the watch is dropped. None when the store cannot tell.
    virtual std::unique_ptr<CredentialUnlockWatch> WatchUnlock(std::function<void()> unlocked) {
        (void)unlocked;
        return nullptr;
    }
};

}  // namespace vantora::broker
