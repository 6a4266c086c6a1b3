#pragma once
// Owns why a keyring call failed: in the log, and in words for the forms.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "broker/CredentialStore.h"
#include "diagnostics/Sink.h"
#include "shell/ShellProviders.h"

// Passes every call to the store and logs the reason of each failure, under the provider whose entry
// it was ("alpaca", "schwab", else "keyring"). A store's reasons never hold secret bytes.
class LoggedCredentialStore final : public vantora::broker::CredentialStore {
public:
    LoggedCredentialStore(std::shared_ptr<vantora::broker::CredentialStore> store,
                          std::shared_ptr<vantora::diagnostics::Sink> sink)
        : store_(std::move(store)), sink_(std::move(sink)) {}

    vantora::broker::CredentialReadStatus Read(std::string_view target, vantora::broker::StoredCredential& credential,
                                               std::string& error) override;
    bool Write(std::string_view target, const vantora::broker::StoredCredential& credential,
               std::string& error) override;
    bool Delete(std::string_view target, std::string& error) override;
    bool Reachable(std::string& reason) override { return store_->Reachable(reason); }
    void Quitting(std::chrono::milliseconds bound) override;
    std::unique_ptr<vantora::broker::CredentialUnlockWatch> WatchUnlock(std::function<void()> unlocked) override {
        return store_->WatchUnlock(std::move(unlocked));
    }

private:
    void LogFailure(std::string_view target, std::string_view stage, const std::string& error) const;
    void LogSchwabSaveLostAtQuit() const;

    std::shared_ptr<vantora::broker::CredentialStore> store_;
    std::shared_ptr<vantora::diagnostics::Sink> sink_;
    std::atomic<bool> quitting_ = false;
};

// Why a call to the store failed, asked after the failure: no keyring at all on this desktop, else the
// store's own error (possibly empty).
std::string KeyringFailureReason(vantora::broker::CredentialStore& store, std::string error);

// What a save or delete came to, with the reason when it failed.
KeyringWrite KeyringWriteResult(vantora::broker::CredentialStore& store, bool done, std::string error);

// A form's failure text followed by the keyring's reason, when there is one.
std::string WithKeyringReason(std::string_view text, std::string_view reason);
