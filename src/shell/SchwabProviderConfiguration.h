#pragma once
// Owns the saved Schwab configuration: loading it and building its client when it is usable.

#include <cstdint>
#include <memory>
#include <string>

#include "broker/CredentialStore.h"
#include "broker/MarketData.h"
#include "broker/schwab/SchwabCredentialPersistence.h"
#include "broker/schwab/SchwabCredentials.h"
#include "broker/schwab/SchwabMarketDataClient.h"
#include "broker/schwab/SchwabTokenSet.h"
#include "diagnostics/Sink.h"

// Replaces a redirect URI other than the program's relay page with it; always true.
bool ApplyDefaultCallbackUrl(vantora::broker::SchwabCredentials& credentials);

// 0 loaded (the redirect URI forced to the relay page, saved again when it had to change), 1 nothing
// saved, 2 unreadable or invalid (the record is wiped; the stored entry stays; error says why when the
// store did).
int LoadSchwabConfiguration(vantora::broker::CredentialStore& store, vantora::broker::SchwabCredentials& credentials,
                            std::string& error);

// The client of a loaded configuration, only when its authorization is usable at now: the token set is
// empty at start-up, a restart or a provider switch (the client refreshes from the saved refresh token)
// and the sign-in's tokens after a completed sign-in. The credentials are wiped either way.
std::unique_ptr<vantora::broker::MarketDataClient> BuildSchwabProvider(
    vantora::broker::SchwabCredentials credentials, vantora::broker::SchwabTokenSet tokens, std::int64_t now,
    std::shared_ptr<vantora::broker::SchwabCredentialPersistence> persistence,
    std::shared_ptr<vantora::diagnostics::Sink> sink,
    const vantora::broker::SchwabMarketDataClientDependencies& dependencies);

// Saves into the credential store for the market data client (a rotated refresh token, on its worker)
// and for the sign-in (on its exchange thread); the store's own lock orders the writes.
class LinuxSchwabCredentialPersistence final : public vantora::broker::ISchwabCredentialPersistence,
                                               public vantora::broker::SchwabCredentialPersistence {
public:
    explicit LinuxSchwabCredentialPersistence(std::shared_ptr<vantora::broker::CredentialStore> store)
        : store_(std::move(store)) {}
    bool Save(const vantora::broker::SchwabCredentials& credentials) override;

private:
    std::shared_ptr<vantora::broker::CredentialStore> store_;
};
