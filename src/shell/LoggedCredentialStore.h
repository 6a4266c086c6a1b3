#pragma once
// Owns logging why a keyring call failed.

#include <memory>
#include <string>
#include <string_view>

#include "broker/CredentialStore.h"
#include "diagnostics/Sink.h"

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

private:
    void LogFailure(std::string_view target, std::string_view stage, const std::string& error) const;

    std::shared_ptr<vantora::broker::CredentialStore> store_;
    std::shared_ptr<vantora::diagnostics::Sink> sink_;
};
