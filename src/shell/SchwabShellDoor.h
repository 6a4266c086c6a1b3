#pragma once
// Owns the loop's door to Schwab: configuration, client and sign-in.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/SignOutRecord.h"
#include "auth/BrowserLaunch.h"
#include "broker/CredentialStore.h"
#include "broker/schwab/SchwabCredentialPersistence.h"
#include "broker/schwab/SchwabHttpTransport.h"
#include "broker/schwab/SchwabMarketDataClient.h"
#include "broker/schwab/SchwabOAuthState.h"
#include "diagnostics/Sink.h"
#include "shell/ShellProviders.h"

// What the Schwab sign-in is built from; the program passes the Linux ones, tests loopback services.
struct SchwabSignInDependencies {
    std::shared_ptr<vantora::broker::SchwabHttpTransport> http;
    std::string origin;  // the Schwab API origin of the token endpoint
    std::unique_ptr<vantora::broker::ISchwabOAuthStateGenerator> stateGenerator;
    std::unique_ptr<BrowserLauncher> browser;
    std::function<std::int64_t()> unixSeconds;     // empty: the system clock
    std::shared_ptr<SignOutRecord> signOutRecord;  // none: a sign-out is not recorded
    // Where the clients save their rotated refresh tokens; none: the credential store.
    std::shared_ptr<vantora::broker::SchwabCredentialPersistence> tokenSaves;
};

// The Schwab door over a credential store: the configuration with the built-in relay page as its
// callback, the market data client, and the sign-in coordinator with its collaborators.
std::shared_ptr<SchwabShellDoor> MakeSchwabShellDoor(std::shared_ptr<vantora::diagnostics::Sink> sink,
                                                     std::shared_ptr<vantora::broker::CredentialStore> store,
                                                     SchwabSignInDependencies signIn,
                                                     vantora::broker::SchwabMarketDataClientDependencies client);
