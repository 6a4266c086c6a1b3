#pragma once
// Owns the doors through which the loop reaches each provider.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/WorkspaceRecords.h"
#include "auth/BrowserLaunch.h"
#include "broker/MarketData.h"
#include "broker/ibkr/IbkrConnectionSettings.h"

namespace vantora::broker {
struct AlpacaCredentials;
class SchwabCredentials;
class SchwabAuthorizationCoordinator;
class SchwabTokenSet;
}  // namespace vantora::broker

// Alpaca's credential store and client, as the loop needs them.
class AlpacaShellDoor {
public:
    virtual ~AlpacaShellDoor() = default;

    // 0 loaded, 1 nothing saved, 2 invalid or inaccessible. A successful load is kept for
    // CreateProvider; `sip` is the saved feed.
    virtual int LoadCredentials(bool& sip) = 0;
    virtual bool SaveCredentials(const vantora::broker::AlpacaCredentials& credentials, bool& sip) = 0;
    // A client for the credentials of the last successful load.
    virtual std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider() = 0;
    virtual void LogError(std::string_view stage, std::string_view symbol, std::string_view message) = 0;
};

// The IB Gateway client, built from the connection settings.
class IbkrShellDoor {
public:
    virtual ~IbkrShellDoor() = default;

    // No client when the settings do not pass their check (the reason is logged).
    virtual std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        const vantora::broker::IbkrConnectionSettings& settings) = 0;
};

// The Schwab configuration in the keyring, its client and the browser sign-in, as the loop needs them.
class SchwabShellDoor {
public:
    virtual ~SchwabShellDoor() = default;

    // 0 loaded (credentials replaced; the callback URL is the built-in relay page), 1 nothing saved,
    // 2 invalid or inaccessible.
    virtual int LoadConfiguration(vantora::broker::SchwabCredentials& credentials) = 0;
    virtual bool SaveConfiguration(const vantora::broker::SchwabCredentials& credentials) = 0;
    // True also when nothing was saved.
    virtual bool DeleteCredentials() = 0;
    virtual vantora::broker::SchwabAuthorizationCoordinator& Coordinator() = 0;
    // Opened: the browser opener started as launch, whose outcome TakeLaunchOutcome gives later. On
    // LaunchFailed, failure says why and names the opener.
    virtual BrowserLaunchResult OpenInBrowser(std::string_view url, std::uint64_t& launch, std::string& failure) = 0;
    // Never waits: the next launch whose outcome is known; called once per pass.
    virtual bool TakeLaunchOutcome(BrowserLaunchOutcome& outcome) = 0;
    virtual std::int64_t CurrentUnixSeconds() = 0;
    virtual void LogInfo(std::string_view stage, std::string_view symbol, std::string_view message) = 0;
    // 0 configuration loaded, 1 nothing saved, 2 invalid or inaccessible. A client only when the saved
    // authorization is usable; the tokens are empty unless a sign-in has just issued them.
    virtual int CreateProvider(vantora::broker::SchwabTokenSet tokens, bool& configurationSaved,
                               std::unique_ptr<vantora::broker::MarketDataClient>& provider) = 0;
    virtual void LogError(std::string_view stage, std::string_view symbol, std::string_view message) = 0;
};

// The shell's doors to the providers, one per provider, so the loop can be driven with fakes and a
// new provider adds one door instead of methods on every implementation.
struct ShellProviders {
    std::shared_ptr<AlpacaShellDoor> alpaca;
    std::shared_ptr<IbkrShellDoor> ibkr;
    std::shared_ptr<SchwabShellDoor> schwab;  // none: Charles Schwab is never configured
};
