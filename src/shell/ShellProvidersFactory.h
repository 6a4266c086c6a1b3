#pragma once
// Owns building the provider doors over a credential store.

#include <functional>
#include <memory>

#include "broker/CredentialStore.h"
#include "broker/alpaca/AlpacaMarketDataClient.h"
#include "broker/schwab/SchwabMarketDataClient.h"
#include "diagnostics/Sink.h"
#include "shell/SchwabShellDoor.h"
#include "shell/ShellProviders.h"

// The shell's providers over a credential store and the clients' collaborators; the program passes
// the keyring and the real services, end-to-end tests loopback services. `published` wakes the loop
// whenever any provider publishes a snapshot.
std::unique_ptr<ShellProviders> MakeShellProviders(std::shared_ptr<vantora::diagnostics::Sink> sink,
                                                   std::shared_ptr<vantora::broker::CredentialStore> store,
                                                   vantora::broker::AlpacaClientDependencies alpaca,
                                                   vantora::broker::SchwabMarketDataClientDependencies schwab = {},
                                                   SchwabSignInDependencies signIn = {},
                                                   std::function<void()> published = {});
