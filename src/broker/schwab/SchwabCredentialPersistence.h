#pragma once

#include <memory>

#include "broker/CredentialStore.h"
#include "broker/schwab/SchwabCredentials.h"

namespace vantora::broker {

// Where a sign-in or a token rotation keeps the user's Schwab credentials.
class ISchwabCredentialPersistence {
public:
    virtual ~ISchwabCredentialPersistence() = default;
    virtual bool Save(const SchwabCredentials& credentials) = 0;
};

// Saves into the Schwab entry of a credential store.
class SchwabCredentialPersistence final : public ISchwabCredentialPersistence {
public:
    explicit SchwabCredentialPersistence(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}
    bool Save(const SchwabCredentials& credentials) override;

private:
    std::shared_ptr<CredentialStore> store_;
};

}  // namespace vantora::broker
