/*
 * Records, names and formats the reasons a streamer data message is refused, and holds the
 * success-code test and the symbol and size checks that the content decoders share.
 */
#include <array>

#include "broker/JsonReader.h"
#include "broker/schwab/SchwabStreamerContent.h"

namespace vantora::broker {

bool IsStreamerSuccessCode(std::uint64_t code) noexcept {
    // Code 0 and code 26 count as success; every other code does not.
    return code == StreamerCodeSuccess || code == StreamerCodeSubscriptionSucceeded;
}

void RecordStreamerError(StreamerParseError& error, StreamerParseReason reason, std::string_view field,
                         std::string_view service) noexcept {
    // The first reason wins: later calls change nothing, not even the field, though
    // FillStreamerErrorService can still set a missing service afterwards.
    if (error.reason != StreamerReasonNone) {
        return;
    }
    error.reason = reason;
    error.field = field;
    FillStreamerErrorService(error, service);
}

void FillStreamerErrorService(StreamerParseError& error, std::string_view service) noexcept {
    if (error.service.empty()) {
        error.service = service;
    }
}

std::string_view StreamerParseReasonName(StreamerParseReason reason) noexcept {
    // Indexed by reason value, so the order must follow the StreamerReason constants 0 to 16. A
    // new reason needs its name at the same position and a larger array.
    static constexpr std::array<std::string_view, 17> Names = {
        "none",
        "empty_payload",
        "payload_too_large",
        "too_many_members",
        "invalid_json",
        "duplicate_field",
        "invalid_field_value",
        "missing_field",
        "missing_symbol",
        "conflicting_symbols",
        "unexpected_symbol",
        "invalid_range",
        "missing_chart_time",
        "ambiguous_chart_schema",
        "no_compatible_chart_schema",
        "invalid_timestamp",
        "invalid_session_data",
    };
    // Any value past the table, such as 17, is named "unknown".
    return reason < Names.size() ? Names[reason] : std::string_view("unknown");
}

std::string FormatStreamerParseError(const StreamerParseError& error) {
    const std::string_view service = error.service.empty() ? StreamerServiceEnvelope : error.service;
    const std::string_view field = error.field.empty() ? std::string_view("envelope") : error.field;
    const std::string_view reason = StreamerParseReasonName(error.reason);
    std::string text;
    // The 32 extra bytes cover the 25 bytes of the three fixed labels.
    text.reserve(service.size() + field.size() + reason.size() + 32);
    text += "service=";
    text += service;
    text += "; field=";
    text += field;
    text += "; reason=";
    text += reason;
    return text;
}

bool ReadStreamerSymbolMember(std::string_view name, std::string_view value, StreamerItemSymbol& symbol,
                              StreamerParseError& error) noexcept {
    const bool isKey = name == "key";
    // Any name other than "key" is treated as "0"; the callers pass only those two.
    std::optional<std::string_view>& target = isKey ? symbol.key : symbol.zero;
    const std::string_view field = isKey ? std::string_view("key") : std::string_view("0");
    if (target) {
        RecordStreamerError(error, StreamerReasonDuplicateField, field);
        return false;
    }
    const auto text = JsonReadString(value);
    // A value that is not a string, or is an empty string, is refused as no symbol.
    if (!text || text->empty()) {
        RecordStreamerError(error, StreamerReasonInvalidFieldValue, field);
        return false;
    }
    target = *text;
    return true;
}

bool CheckContentItemSize(std::string_view item, StreamerParseError& error) noexcept {
    if (item.empty()) {
        RecordStreamerError(error, StreamerReasonEmptyPayload, "content");
        return false;
    }
    if (item.size() > MaxStreamerContentItemBytes) {
        RecordStreamerError(error, StreamerReasonPayloadTooLarge, "content");
        return false;
    }
    return true;
}

int CheckItemSymbol(const StreamerItemSymbol& symbol, std::string_view expectedSymbol, int whenNone,
                    StreamerParseError& error) noexcept {
    if (expectedSymbol.empty()) {
        RecordStreamerError(error, StreamerReasonMissingSymbol, "key/0");
        return ContentInvalid;
    }
    // The checks run in order: no expected symbol, then a conflict between "key" and "0", then no
    // symbol, then a mismatch. The first that applies decides the result.
    if (symbol.key && symbol.zero && *symbol.key != *symbol.zero) {
        RecordStreamerError(error, StreamerReasonConflictingSymbols, "key/0");
        return ContentInvalid;
    }
    if (!symbol.key && !symbol.zero) {
        // An error is recorded even when whenNone is a non-failure result such as ContentNoData,
        // so no later reason can be recorded into this error.
        RecordStreamerError(error, StreamerReasonMissingSymbol, "key/0");
        return whenNone;
    }
    if ((symbol.key ? *symbol.key : *symbol.zero) != expectedSymbol) {
        RecordStreamerError(error, StreamerReasonUnexpectedSymbol, "key/0");
        return ContentOtherSymbol;
    }
    return ItemSymbolMatches;
}

}  // namespace vantora::broker
