#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "broker/MarketData.h"
#include "broker/alpaca/AlpacaCredentials.h"
#include "broker/alpaca/AlpacaMarketDataClient.h"
#include "broker/ibkr/IbkrConnectionSettings.h"
#include "diagnostics/Sink.h"

// Builds the Alpaca client on a shared immutable copy of the credentials; its worker starts at once and
// waits for symbols.
std::unique_ptr<vantora::broker::MarketDataClient> CreateAlpacaProvider(
    const vantora::broker::AlpacaCredentials& credentials, std::shared_ptr<vantora::diagnostics::Sink> sink,
    vantora::broker::AlpacaClientDependencies dependencies);

// The IB Gateway client's constructor, handed in by the shell.
using IbkrClientConstructor = std::function<std::unique_ptr<vantora::broker::MarketDataClient>(
    const vantora::broker::IbkrConnectionSettings& settings, std::shared_ptr<vantora::diagnostics::Sink> sink)>;

// "IB Gateway host is required", ... for a settings check code other than 0.
std::string_view IbkrSettingsFailureText(std::int32_t code);

// Checks the settings first: invalid ones give no client and one ERROR entry with stage
// "settings_validation_failed"; valid ones are handed to construct with a copy of the settings.
std::unique_ptr<vantora::broker::MarketDataClient> CreateIbkrProvider(
    const vantora::broker::IbkrConnectionSettings& settings, std::shared_ptr<vantora::diagnostics::Sink> sink,
    const IbkrClientConstructor& construct);

// Stops and destroys the client, leaving the owner empty; nothing when there is none.
void StopAndReleaseProvider(std::unique_ptr<vantora::broker::MarketDataClient>& provider);

// The shell's error entries; symbol is the active symbol, possibly empty.
void LogAlpacaError(vantora::diagnostics::Sink* logger, std::string_view stage, std::string_view symbol,
                    std::string_view message);
void LogSchwabError(vantora::diagnostics::Sink* logger, std::string_view stage, std::string_view symbol,
                    std::string_view message);
