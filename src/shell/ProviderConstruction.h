#pragma once
// Owns building, stopping and releasing the provider clients, and the shell's provider log entries.

#include <memory>
#include <string_view>

#include "broker/MarketData.h"
#include "broker/alpaca/AlpacaCredentials.h"
#include "broker/alpaca/AlpacaMarketDataClient.h"
#include "diagnostics/Sink.h"

// Builds the Alpaca client on a shared immutable copy of the credentials; its worker starts at once and
// waits for symbols.
std::unique_ptr<vantora::broker::MarketDataClient> CreateAlpacaProvider(
    const vantora::broker::AlpacaCredentials& credentials, std::shared_ptr<vantora::diagnostics::Sink> sink,
    vantora::broker::AlpacaClientDependencies dependencies);

// Stops and destroys the client, leaving the owner empty; nothing when there is none.
void StopAndReleaseProvider(std::unique_ptr<vantora::broker::MarketDataClient>& provider);

// The shell's error entries; symbol is the active symbol, possibly empty. Nothing without a logger.
void LogShellError(vantora::diagnostics::Sink* logger, std::string_view component, std::string_view stage,
                   std::string_view symbol, std::string_view message);
void LogAlpacaError(vantora::diagnostics::Sink* logger, std::string_view stage, std::string_view symbol,
                    std::string_view message);
void LogSchwabError(vantora::diagnostics::Sink* logger, std::string_view stage, std::string_view symbol,
                    std::string_view message);
