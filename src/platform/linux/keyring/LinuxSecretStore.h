#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "broker/CredentialStore.h"

namespace vantora::platform::linux {

class ReconnectingSecretService;
class KeyringCallsAtQuit;
class KeyringCallDeadline;

// Credentials in the user's Secret Service keyring (libsecret), one item per target name. The account
// name, comment and secret travel together in the item's secret, so nothing of them is stored in the
// clear. Every call is cancelled after the timeout, so a keyring that does not answer never holds the
// caller longer than that; while the keyring shows a prompt (asks for a password) the user has the
// prompt timeout to answer it. A call that runs out during a prompt stops waiting for it but never
// withdraws it (gnome-keyring 42 aborts when an unlock prompt it shows is dismissed): the prompt stays
// until the user answers it, and that answer reaches the call no more (an unlock watch hears it). The
// store keeps one connection to the keyring and connects afresh when the keyring daemon behind it has
// ended.
class LinuxSecretStore final : public broker::CredentialStore {
public:
    struct Dependencies {
        std::chrono::milliseconds timeout{10000};
        std::chrono::milliseconds promptTimeout{120000};
        // The calls of the store, asked one at a time, share one bound from the store's making, as though
        // they were one call: for a step of several calls.
        bool oneBound = false;
    };
    static Dependencies DefaultDependencies();

    LinuxSecretStore();
    explicit LinuxSecretStore(Dependencies dependencies);
    ~LinuxSecretStore() override;
    LinuxSecretStore(const LinuxSecretStore&) = delete;
    LinuxSecretStore& operator=(const LinuxSecretStore&) = delete;

    broker::CredentialReadStatus Read(std::string_view target, broker::StoredCredential& credential,
                                      std::string& error) override;
    bool Write(std::string_view target, const broker::StoredCredential& credential, std::string& error) override;
    bool Delete(std::string_view target, std::string& error) override;
    // No session bus, or one on which no Secret Service runs or can be started.
    bool Reachable(std::string& reason) override;
    // A call waiting on an open prompt ends at once; every call under way or still to come ends within
    // bound.
    void Quitting(std::chrono::milliseconds bound) override;
    // Through the Secret Service's signals; its calls are bounded by the timeout.
    std::unique_ptr<broker::CredentialUnlockWatch> WatchUnlock(std::function<void()> unlocked) override;

private:
    Dependencies dependencies_;
    std::unique_ptr<ReconnectingSecretService> service_;
    std::unique_ptr<KeyringCallsAtQuit> calls_;
    std::unique_ptr<KeyringCallDeadline> oneBound_;  // with Dependencies::oneBound; leaves calls_ first
};

// The byte layout of an item's secret: "VTC1", three little-endian 32-bit lengths (account, comment,
// secret) and the three texts. Decoding refuses anything that does not match exactly.
bool EncodeStoredCredential(const broker::StoredCredential& credential, broker::sensitive::SensitiveString& bytes);
bool DecodeStoredCredential(std::string_view bytes, broker::StoredCredential& credential);

}  // namespace vantora::platform::linux
