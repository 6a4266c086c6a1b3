/*
 * Loads the saved Schwab configuration with its redirect URI forced to the built-in callback URL,
 * and builds the market data client only when credentials and dependencies are usable. It also
 * saves credentials through a shared store. BuildSchwabProvider wipes its by-value credentials and
 * tokens whether a client is built or not.
 */
#include "shell/SchwabProviderConfiguration.h"

#include <string>
#include <utility>

#include "broker/schwab/SchwabCredentialStore.h"
#include "ui/SchwabCallbackUrl.h"

using vantora::broker::SchwabCredentials;

bool ApplyDefaultCallbackUrl(SchwabCredentials& credentials) {
    // Assigning only on a difference skips the write when the URL already matches; the result is
    // true either way.
    if (credentials.callbackUrl.view() != BuiltInSchwabCallbackUrl) {
        credentials.callbackUrl.assign(BuiltInSchwabCallbackUrl);
    }
    return true;
}

int LoadSchwabConfiguration(vantora::broker::CredentialStore& store, SchwabCredentials& credentials,
                            std::string& error) {
    SchwabCredentials loaded;
    const int result = vantora::broker::LoadSchwabCredentials(store, loaded, error);
    // Any status other than loaded is returned as is, and the caller's credentials are left
    // untouched.
    if (result != vantora::broker::SchwabCredentialsLoaded) {
        return result;
    }
    // Checked before the overwrite, so only a URI that had to change is saved back. Example: a
    // stored custom URI is replaced, validated and saved; if that save fails, the load reports
    // unreadable and the caller's record is wiped.
    const bool alreadyBuiltIn = loaded.callbackUrl.view() == BuiltInSchwabCallbackUrl;
    ApplyDefaultCallbackUrl(loaded);
    if (vantora::broker::ValidateSchwabCredentials(loaded) && vantora::broker::CanStoreSchwabCredentials(loaded) &&
        (alreadyBuiltIn || vantora::broker::SaveSchwabCredentials(store, loaded, error))) {
        credentials = std::move(loaded);
        return vantora::broker::SchwabCredentialsLoaded;
    }
    credentials.Wipe();
    return vantora::broker::SchwabCredentialsUnreadable;
}

std::unique_ptr<vantora::broker::MarketDataClient> BuildSchwabProvider(
    SchwabCredentials credentials, vantora::broker::SchwabTokenSet tokens, std::int64_t now,
    std::shared_ptr<vantora::broker::SchwabCredentialPersistence> persistence,
    std::shared_ptr<vantora::diagnostics::Sink> sink,
    const vantora::broker::SchwabMarketDataClientDependencies& dependencies) {
    std::unique_ptr<vantora::broker::MarketDataClient> provider;
    // A missing transport, clock or sockets yields a null provider rather than a client.
    if (vantora::broker::HasUsableRefreshToken(credentials, now) &&
        vantora::broker::ValidateSchwabCredentials(credentials) && !credentials.refreshToken.empty() &&
        dependencies.transport && dependencies.clock && dependencies.sockets) {
        auto session = std::make_unique<vantora::broker::SchwabClientSession>();
        session->credentials = std::move(credentials);
        session->tokens = std::move(tokens);
        provider = std::make_unique<vantora::broker::SchwabMarketDataClient>(std::move(session), std::move(persistence),
                                                                             std::move(sink), dependencies);
    }
    credentials.Wipe();
    tokens.Wipe();
    return provider;
}

bool LinuxSchwabCredentialPersistence::Save(const SchwabCredentials& credentials) {
    std::string error;
    // Without a store the save reports failure; the error text is discarded either way.
    return store_ && vantora::broker::SaveSchwabCredentials(*store_, credentials, error);
}
