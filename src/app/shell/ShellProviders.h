#pragma once

#include <memory>
#include <string_view>

#include "app/WorkspaceRecords.h"
#include "broker/MarketData.h"
#include "broker/ibkr/IbkrConnectionSettings.h"

namespace vantora::broker {
struct AlpacaCredentials;
}

// The shell's door to the credential stores and the provider clients, so the loop can be
// driven with fakes.
class ShellProviders {
public:
    virtual ~ShellProviders() = default;

    // 0 loaded, 1 nothing saved, 2 invalid or inaccessible. A successful load is kept for
    // CreateAlpacaProvider; `sip` is the saved feed.
    virtual int LoadAlpacaCredentials(bool& sip) = 0;
    virtual bool SaveAlpacaCredentials(const vantora::broker::AlpacaCredentials& credentials, bool& sip) = 0;
    // A client for the credentials of the last successful load.
    virtual std::unique_ptr<vantora::broker::MarketDataClient> CreateAlpacaProvider() = 0;
    // No client when the settings do not pass their check (the reason is logged).
    virtual std::unique_ptr<vantora::broker::MarketDataClient> CreateIbkrProvider(
        const vantora::broker::IbkrConnectionSettings& settings) = 0;
    virtual void LogAlpacaError(std::string_view stage, std::string_view symbol, std::string_view message) = 0;
    virtual void LogSchwabError(std::string_view stage, std::string_view symbol, std::string_view message) = 0;
};
