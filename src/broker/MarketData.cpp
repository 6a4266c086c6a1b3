/*
 * Turns quote field ids and connection states into display labels and log keys, and folds the
 * states providers report into the range the view shows. Each function is a pure lookup with no
 * shared state and no required call order.
 */
#include "broker/MarketData.h"

namespace vantora::broker {

std::string_view QuoteFieldLabel(QuoteField field) {
    // Entries follow the QuoteField ids 0-16, so the index equals the id. Net up/down at 16 has a
    // label even though Quote stores only ids 0-15.
    static constexpr std::array<std::string_view, SelectableQuoteFieldCount> labels{
        "Last",
        "Bid",
        "Ask",
        "Bid size",
        "Ask size",
        "Volume",
        "High",
        "Low",
        "Previous close",
        "Premarket high",
        "Premarket low",
        "5 minute opening range high",
        "5 minute opening range low",
        "52 week high",
        "52 week low",
        "Daily open",
        "Net up/down",
    };
    const auto index = static_cast<std::size_t>(field);
    // An id past the table, such as 17, gives an empty view.
    return index < labels.size() ? labels[index] : std::string_view{};
}

std::string_view ConnectionStateKey(ConnectionState state) {
    switch (state) {
    case ConnectionStateNotConfigured:
        return "not_configured";
    case ConnectionStateDisconnected:
        return "disconnected";
    case ConnectionStateConnecting:
        return "connecting";
    case ConnectionStateLive:
        return "live";
    case ConnectionStateError:
        return "error";
    default:
        return "unknown";
    }
}

std::string_view ConnectionStateLabel(ConnectionState state) {
    switch (state) {
    case ConnectionStateNotConfigured:
        return "Not configured";
    case ConnectionStateDisconnected:
        return "Disconnected";
    case ConnectionStateConnecting:
        return "Connecting";
    case ConnectionStateLive:
        return "Live";
    case ConnectionStateError:
        return "Broker error";
    default:
        return "Unknown";
    }
}

ConnectionState NormalizeConnectionState(ConnectionState state) {
    // The error state (4) and any value below 0 or above 4 all map to the error state.
    return state >= ConnectionStateNotConfigured && state <= ConnectionStateLive ? state : ConnectionStateError;
}

}  // namespace vantora::broker
