/*
 * Builds the shell's provider doors over one credential store. MakeShellProviders first wraps the
 * store in a LoggedCredentialStore, and then shares that wrapped store with the Alpaca door, the
 * Schwab door and ShellProviders::keyring. The Alpaca door turns keyring reads and writes into
 * AlpacaCredentialsRead and KeyringWrite records, and builds clients from its sink and its client
 * dependencies. The IB Gateway door routes the protobuf log to the sink once. For each client it
 * then builds, it assembles a Linux transport factory, a system clock and the publish callback.
 */
#include "shell/ShellProvidersFactory.h"

#include "shell/SchwabShellDoor.h"

#include <chrono>
#include <string>
#include <utility>

#include "broker/alpaca/AlpacaCredentialStore.h"
#include "broker/alpaca/AlpacaCredentials.h"
#include "broker/ibkr/IbkrMarketDataClient.h"
#include "broker/ibkr/tws/TwsProtobufLog.h"
#include "platform/linux/transport/LinuxIbkrMarketDataTransport.h"
#include "shell/LoggedCredentialStore.h"
#include "shell/ProviderConstruction.h"
#include "shell/SchwabProviderConfiguration.h"

namespace {

class StoreBackedAlpacaDoor final : public AlpacaShellDoor {
public:
    StoreBackedAlpacaDoor(std::shared_ptr<vantora::diagnostics::Sink> sink,
                          std::shared_ptr<vantora::broker::CredentialStore> store,
                          vantora::broker::AlpacaClientDependencies alpaca)
        : sink_(std::move(sink)), store_(std::move(store)), alpaca_(std::move(alpaca)) {}

    AlpacaCredentialsRead LoadCredentials() override {
        AlpacaCredentialsRead read;
        std::string error;
        read.status = vantora::broker::LoadAlpacaCredentials(*store_, read.credentials, error);
        // Only an unreadable result gets a reason. Status 1 (nothing saved) leaves reason empty,
        // so absence stays distinct from a keyring failure.
        if (read.status == vantora::broker::AlpacaCredentialsUnreadable) {
            read.reason = KeyringFailureReason(*store_, std::move(error));
        }
        return read;
    }

    KeyringWrite SaveCredentials(const vantora::broker::AlpacaCredentials& credentials) override {
        std::string error;
        const bool saved = vantora::broker::SaveAlpacaCredentials(*store_, credentials, error);
        return KeyringWriteResult(*store_, saved, std::move(error));
    }

    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        const vantora::broker::AlpacaCredentials& credentials) override {
        // A new client on every call. sink_ and alpaca_ stay with the door and serve each client
        // it builds.
        return ::CreateAlpacaProvider(credentials, sink_, alpaca_);
    }

    void LogError(std::string_view stage, std::string_view symbol, std::string_view message) override {
        ::LogAlpacaError(sink_.get(), stage, symbol, message);
    }

private:
    std::shared_ptr<vantora::diagnostics::Sink> sink_;
    std::shared_ptr<vantora::broker::CredentialStore> store_;
    vantora::broker::AlpacaClientDependencies alpaca_;
};

class SettingsCheckedIbkrDoor final : public IbkrShellDoor {
public:
    SettingsCheckedIbkrDoor(std::shared_ptr<vantora::diagnostics::Sink> sink, std::function<void()> published)
        : sink_(std::move(sink)), published_(std::move(published)) {
        // Done once per door, at construction, before any client exists.
        vantora::broker::RouteProtobufLogTo(sink_);
    }

    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        const vantora::broker::IbkrConnectionSettings& settings) override {
        // Invalid settings give no client and one logged error.
        vantora::broker::IbkrMarketDataClientDependencies dependencies;
        // A factory rather than a transport: the lambda captures nothing, and each call builds a
        // Linux transport bound to the sink the client hands it.
        dependencies.transportFactory = [](vantora::broker::IbkrMarketDataTransportSink& sink) {
            return vantora::platform::linux::CreateLinuxIbkrMarketDataTransport(sink);
        };
        // A separate clock instance for each client built.
        dependencies.clock = std::make_shared<vantora::broker::SystemIbkrMarketDataClock>();
        // May be empty when MakeShellProviders was given no callback.
        dependencies.published = published_;
        return vantora::broker::CreateIbkrProvider(settings, sink_, std::move(dependencies));
    }

private:
    std::shared_ptr<vantora::diagnostics::Sink> sink_;
    std::function<void()> published_;
};

}  // namespace

std::unique_ptr<ShellProviders> MakeShellProviders(std::shared_ptr<vantora::diagnostics::Sink> sink,
                                                   std::shared_ptr<vantora::broker::CredentialStore> store,
                                                   vantora::broker::AlpacaClientDependencies alpaca,
                                                   vantora::broker::SchwabMarketDataClientDependencies schwab,
                                                   SchwabSignInDependencies signIn, std::function<void()> published) {
    // An empty callback keeps whatever publish callback the Alpaca and Schwab dependencies already
    // carried. A non-empty one replaces both.
    if (published) {
        alpaca.published = published;
        schwab.published = published;
    }
    // Every failed keyring call says why in the log.
    store = std::make_shared<LoggedCredentialStore>(std::move(store), sink);
    auto providers = std::make_unique<ShellProviders>();
    providers->keyring = store;
    providers->alpaca = std::make_shared<StoreBackedAlpacaDoor>(sink, store, std::move(alpaca));
    // published is moved only here, after it was copied into both client dependencies above.
    providers->ibkr = std::make_shared<SettingsCheckedIbkrDoor>(sink, std::move(published));
    // sink and store are moved only in this last call, after every earlier door and the keyring
    // field took their copies.
    providers->schwab = MakeSchwabShellDoor(std::move(sink), std::move(store), std::move(signIn), std::move(schwab));
    return providers;
}
