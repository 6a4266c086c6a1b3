#pragma once
// Owns the doors through which the loop reaches each provider.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/WorkspaceRecords.h"
#include "auth/BrowserLaunch.h"
#include "broker/CredentialStore.h"
#include "broker/MarketData.h"
#include "broker/alpaca/AlpacaCredentials.h"
#include "broker/ibkr/IbkrConnectionSettings.h"
#include "broker/schwab/SchwabCredentials.h"

namespace vantora::broker {
class SchwabAuthorizationCoordinator;
class SchwabTokenSet;
}  // namespace vantora::broker

// What one keyring read or write came to. reason says why it failed, when the keyring said; a
// default record is a failed call without a reason.
struct AlpacaCredentialsRead {
    int status = 2;  // 0 loaded, 1 nothing saved, 2 invalid or inaccessible
    vantora::broker::AlpacaCredentials credentials;
    std::string reason;
};
struct SchwabConfigurationRead {
    int status = 2;  // 0 loaded (the callback URL is the built-in relay page), 1 nothing saved, 2 invalid
    vantora::broker::SchwabCredentials credentials;
    std::string reason;
    // A sign-out asked for earlier had not finished, and its deletion failed again (status 2, reason why).
    bool signOutUnfinished = false;
};
struct KeyringWrite {
    bool done = false;
    std::string reason;
};

// The doors' keyring calls may run on any thread (the shell runs them off the UI thread); everything
// else runs on the UI thread.

// Alpaca's credential store and client, as the loop needs them.
class AlpacaShellDoor {
public:
    virtual ~AlpacaShellDoor() = default;

    virtual AlpacaCredentialsRead LoadCredentials() = 0;
    virtual KeyringWrite SaveCredentials(const vantora::broker::AlpacaCredentials& credentials) = 0;
    // A client on its own copy of the credentials.
    virtual std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        const vantora::broker::AlpacaCredentials& credentials) = 0;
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

    // Finishes a recorded sign-out first: nothing is read while its deletion fails.
    virtual SchwabConfigurationRead LoadConfiguration() = 0;
    // A recorded sign-out is finished first, its record removed, so that it never deletes this save; the
    // save fails when either cannot be done. signOuts is SignOutsAsked() when the save was asked for: a
    // sign-out asked for since wins, so the save stores nothing and leaves that sign-out's record.
    virtual KeyringWrite SaveConfiguration(const vantora::broker::SchwabCredentials& credentials,
                                           std::uint64_t signOuts) = 0;
    // Done also when nothing was saved; a deletion that is done ends the recorded sign-out.
    virtual KeyringWrite DeleteCredentials() = 0;
    // A sign-out was asked for: recorded on disk before its deletion, so that a deletion cut off by a quit
    // or a crash is finished at the next read. False when it could not be recorded.
    virtual bool RecordSignOut() { return true; }
    // How many sign-outs RecordSignOut has been asked for so far.
    virtual std::uint64_t SignOutsAsked() { return 0; }
    virtual vantora::broker::SchwabAuthorizationCoordinator& Coordinator() = 0;
    // Opened: the browser opener started as launch, whose outcome TakeLaunchOutcome gives later. On
    // LaunchFailed, failure says why and names the opener.
    virtual BrowserLaunchResult OpenInBrowser(std::string_view url, std::uint64_t& launch, std::string& failure) = 0;
    // Never waits: the next launch whose outcome is known; called once per pass.
    virtual bool TakeLaunchOutcome(BrowserLaunchOutcome& outcome) = 0;
    virtual std::int64_t CurrentUnixSeconds() = 0;
    virtual void LogInfo(std::string_view stage, std::string_view symbol, std::string_view message) = 0;
    // A client for a loaded configuration, only when its saved authorization is usable now; the tokens
    // are empty unless a sign-in has just issued them.
    virtual std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        vantora::broker::SchwabCredentials credentials, vantora::broker::SchwabTokenSet tokens) = 0;
    virtual void LogError(std::string_view stage, std::string_view symbol, std::string_view message) = 0;
    // Shutdown, once the clients are stopped: waits for a rotated token's save still under way (the
    // keyring bounds it), so its outcome reaches the log before the log closes.
    virtual void FinishSaves() {}
};

// The shell's doors to the providers, one per provider, so the loop can be driven with fakes and a
// new provider adds one door instead of methods on every implementation.
struct ShellProviders {
    std::shared_ptr<AlpacaShellDoor> alpaca;
    std::shared_ptr<IbkrShellDoor> ibkr;
    std::shared_ptr<SchwabShellDoor> schwab;  // none: Charles Schwab is never configured
    // The store behind the doors' keyring calls, told when the program quits; may be empty.
    std::shared_ptr<vantora::broker::CredentialStore> keyring;
};
