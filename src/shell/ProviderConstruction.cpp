/*
 * Builds the Alpaca client over a shared const copy of the credentials, stops and releases a
 * provider, and writes the shell's error-level diagnostic entries. Thin wrappers fix the component
 * to "alpaca" or "schwab".
 */
#include "shell/ProviderConstruction.h"

#include <utility>

using vantora::broker::AlpacaCredentials;
using vantora::broker::AlpacaMarketDataClient;
using vantora::broker::MarketDataClient;
using vantora::diagnostics::DiagnosticEntry;
using vantora::diagnostics::DiagnosticLevel;
using vantora::diagnostics::Sink;

void LogShellError(Sink* logger, std::string_view component, std::string_view stage, std::string_view symbol,
                   std::string_view message) {
    // A null logger makes each log call a no-op, so callers may pass a missing sink.
    if (logger == nullptr) {
        return;
    }
    DiagnosticEntry entry;
    entry.level = DiagnosticLevel::Error;
    entry.component = component;
    entry.stage = stage;
    entry.symbol = symbol;
    entry.message = message;
    logger->Write(entry);
}

std::unique_ptr<MarketDataClient> CreateAlpacaProvider(const AlpacaCredentials& credentials, std::shared_ptr<Sink> sink,
                                                       vantora::broker::AlpacaClientDependencies dependencies) {
    // The client holds its own shared const object, separate from the caller's credentials.
    auto shared = std::make_shared<const AlpacaCredentials>(vantora::broker::CopyAlpacaCredentials(credentials));
    return std::make_unique<AlpacaMarketDataClient>(std::move(shared), std::move(sink), std::move(dependencies));
}

void StopAndReleaseProvider(std::unique_ptr<MarketDataClient>& provider) {
    if (!provider) {
        return;
    }
    // The client is stopped through its own Stop before reset runs its destructor, and the owner
    // is left null.
    provider->Stop();
    provider.reset();
}

void LogAlpacaError(Sink* logger, std::string_view stage, std::string_view symbol, std::string_view message) {
    LogShellError(logger, "alpaca", stage, symbol, message);
}

void LogSchwabError(Sink* logger, std::string_view stage, std::string_view symbol, std::string_view message) {
    LogShellError(logger, "schwab", stage, symbol, message);
}
