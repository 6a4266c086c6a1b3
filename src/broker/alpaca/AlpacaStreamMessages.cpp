/*
 * Builds the JSON texts sent to the Alpaca market-data stream and checks the stream's replies to
 * them. The authentication text goes into a sensitive string with both credentials JSON-escaped.
 * The subscription text repeats one escaped symbol array under each stream name. Replies are
 * checked by looking for every requested symbol in each stream's array of a subscription event,
 * and FindSymbolIndex maps an event's "S" member to its position in the requested list. The
 * functions share no state, so they can be called in any order.
 */
#include "broker/alpaca/AlpacaStreamMessages.h"

#include "broker/JsonReader.h"
#include "broker/TextEncoders.h"

namespace vantora::broker {
namespace {

// The bootstrap message carries the symbol array three times and the full message six times, so
// the full mode allows the smaller array.
constexpr std::size_t BootstrapListBudget = 21781;
constexpr std::size_t FullListBudget = 10890;
// Caps one symbol and also the growing array, so an oversized list stops early, before the
// per-mode budget is checked.
constexpr std::size_t MaxSymbolBytes = 65536;

}  // namespace

bool BuildAuthenticationMessage(const AlpacaCredentials& credentials, sensitive::SensitiveString& message) {
    const std::size_t length = credentials.keyId.size() + credentials.secretKey.size();
    // The limit is checked on the raw texts, before escaping.
    if (length > AlpacaMaxCredentialBytes) {
        return false;
    }
    // The previous content is cleared first, so the message never keeps text from an earlier
    // build.
    message.Clear();
    message.reserve(2 * length + 48);
    message.append(R"({"action":"auth","key":")");
    AppendJsonEscaped(credentials.keyId.view(), message);
    message.append(R"(","secret":")");
    AppendJsonEscaped(credentials.secretKey.view(), message);
    message.append(R"("})");
    return true;
}

bool BuildSubscriptionMessage(const std::vector<std::string>& symbols, int mode, std::string& message) {
    // An empty symbol list, or a mode other than the two known ones, builds nothing.
    if ((mode != AlpacaBootstrapSubscription && mode != AlpacaFullSubscription) || symbols.empty()) {
        return false;
    }
    std::string list = "[";
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i].empty() || symbols[i].size() > MaxSymbolBytes) {
            return false;
        }
        if (i > 0) {
            list += ',';
        }
        list += '"';
        AppendJsonEscaped(symbols[i], list);
        list += '"';
        // Checked after each symbol, so the loop stops as soon as the array passes the cap instead
        // of building it whole.
        if (list.size() > MaxSymbolBytes) {
            return false;
        }
    }
    list += ']';
    // Example: in full mode an array of 10,891 bytes is refused even though one symbol alone was
    // within its limit.
    if (list.size() > (mode == AlpacaBootstrapSubscription ? BootstrapListBudget : FullListBudget)) {
        return false;
    }
    message = R"({"action":"subscribe")";
    const auto addStream = [&](std::string_view name) {
        message += ",\"";
        message += name;
        message += "\":";
        message += list;
    };
    // In full mode the trades, quotes and statuses arrays come before the three bar arrays, which
    // both modes send.
    if (mode == AlpacaFullSubscription) {
        addStream("trades");
        addStream("quotes");
        addStream("statuses");
    }
    addStream("dailyBars");
    addStream("bars");
    addStream("updatedBars");
    message += '}';
    // Even within the array budget, the finished message must still fit the send limit.
    return message.size() <= AlpacaMaxSendBytes;
}

bool ListsEverySymbol(std::string_view event, const std::vector<std::string>& symbols, std::string_view stream) {
    // With no symbols, every stream counts as confirmed without the event being read.
    if (symbols.empty()) {
        return true;
    }
    const auto array = JsonFindMember(event, stream);
    if (!array) {
        return false;
    }
    // The whole array is walked for every symbol, so a malformed tail fails even after a match.
    for (const auto& symbol : symbols) {
        JsonCursor cursor = JsonBeginArray(*array);
        bool found = false;
        while (const auto element = JsonNextElement(cursor)) {
            // An element matches only when it is a quoted string whose text between the quotes
            // equals the symbol byte for byte; for example "AAPL" becomes AAPL.
            found = found || (element->size() >= 2 && element->front() == '"' && element->back() == '"' &&
                              element->substr(1, element->size() - 2) == symbol);
        }
        if (!JsonCursorValid(cursor) || !found) {
            return false;
        }
    }
    return true;
}

bool AreStreamsConfirmed(std::string_view event, const std::vector<std::string>& symbols, bool full) {
    for (const std::string_view stream : {"dailyBars", "bars", "updatedBars"}) {
        if (!ListsEverySymbol(event, symbols, stream)) {
            return false;
        }
    }
    if (full) {
        // The full check also requires corrections and cancelErrors arrays that list every symbol,
        // besides the three streams that were requested.
        for (const std::string_view stream : {"trades", "quotes", "statuses", "corrections", "cancelErrors"}) {
            if (!ListsEverySymbol(event, symbols, stream)) {
                return false;
            }
        }
    }
    return true;
}

std::optional<std::size_t> FindSymbolIndex(std::string_view event, const std::vector<std::string>& symbols) {
    // Empty events and events over 65,536 bytes give no index, and neither does a missing or empty
    // "S" member.
    if (event.empty() || event.size() > 65536) {
        return std::nullopt;
    }
    const auto symbol = JsonMemberString(event, "S");
    if (!symbol || symbol->empty()) {
        return std::nullopt;
    }
    // Linear scan in which the first equal entry wins.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i] == *symbol) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace vantora::broker
