/*
 * Small JSON helpers shared by the Alpaca readers: a test for a raw null value, a member lookup
 * that treats null as absent, and reading the "t" timestamp member with separate results for a
 * missing and an unparsable value, plus the error text for each.
 */
#pragma once

#include <optional>
#include <string_view>

#include "broker/Iso8601.h"
#include "broker/JsonReader.h"

namespace vantora::broker::alpaca_fields {

inline bool IsJsonNull(std::string_view value) noexcept {
    return value == "null";
}

// A member that is neither absent nor null.
inline std::optional<std::string_view> PresentMember(std::string_view object, std::string_view key) noexcept {
    auto value = JsonFindMember(object, key);
    if (!value || IsJsonNull(*value)) {
        return std::nullopt;
    }
    return value;
}

enum class TimeRead { Ok, Missing, Invalid };

inline TimeRead ReadTime(std::string_view object, UtcTimestamp& time) noexcept {
    const auto value = JsonFindMember(object, "t");
    if (!value) {
        return TimeRead::Missing;
    }
    const auto text = JsonReadString(*value);
    // A "t" that is not a string and a string the ISO 8601 parser rejects are both Invalid; time
    // is left untouched on any failure.
    const auto parsed = text ? ParseIso8601Utc(*text) : std::nullopt;
    if (!parsed) {
        return TimeRead::Invalid;
    }
    time = *parsed;
    return TimeRead::Ok;
}

inline const char* TimeReadText(TimeRead read) noexcept {
    return read == TimeRead::Missing ? "Alpaca returned a missing market data timestamp"
                                     : "Alpaca returned an invalid market data timestamp";
}

}  // namespace vantora::broker::alpaca_fields
