/*
 * Checks the connection settings before building the IBKR market data client. Each validation code
 * becomes one logged error and a null provider. Valid settings get a client that takes over the
 * moved dependencies.
 */
#include <string_view>
#include <utility>

#include "broker/ibkr/IbkrMarketDataClient.h"

namespace vantora::broker {
namespace {

// Codes not listed, including every client ID code, fall through to the client ID text.
std::string_view SettingsErrorText(std::int32_t code) {
    switch (code) {
    case IbkrSettingsHostEmpty:
        return "IB Gateway host is required";
    case IbkrSettingsHostInvalid:
        return "IB Gateway host is invalid";
    case IbkrSettingsPortMissing:
        return "IB Gateway port is required";
    case IbkrSettingsPortOutOfRange:
        return "IB Gateway port is invalid";
    default:
        return "IB Gateway client ID is invalid";
    }
}

}  // namespace

std::unique_ptr<MarketDataClient> CreateIbkrProvider(const IbkrConnectionSettings& settings,
                                                     const std::shared_ptr<diagnostics::Sink>& sink,
                                                     IbkrMarketDataClientDependencies dependencies) {
    // Validation runs before anything is built, so invalid settings never create a client.
    const std::int32_t code = ValidateIbkrConnectionSettings(settings);
    if (code != IbkrSettingsValid) {
        // With no sink, invalid settings still return null; they just go unlogged.
        if (sink) {
            sink->Write({diagnostics::DiagnosticLevel::Error,
                         "IBKR",
                         "settings_validation_failed",
                         "IB Gateway",
                         {},
                         SettingsErrorText(code)});
        }
        return nullptr;
    }
    return std::make_unique<IbkrMarketDataClient>(settings, sink, std::move(dependencies));
}

}  // namespace vantora::broker
