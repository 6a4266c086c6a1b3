#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "broker/JsonReader.h"
#include "broker/schwab/ChartBar.h"
#include "broker/schwab/SchwabStreamerMessages.h"

// The steps of one data item, shared by the message walk and its tests.
namespace vantora::broker {

inline constexpr std::string_view StreamerServiceEnvelope = "STREAMER";
inline constexpr std::string_view StreamerServiceLevelOne = "LEVELONE_EQUITIES";
inline constexpr std::string_view StreamerServiceChart = "CHART_EQUITY";
inline constexpr std::size_t MaxStreamerContentItemBytes = 65536;
inline constexpr std::size_t MaxStreamerContentMembers = 128;

// Records only the first reason; the service is filled in only while it is empty.
void RecordStreamerError(StreamerParseError& error, StreamerParseReason reason, std::string_view field,
                         std::string_view service = {}) noexcept;
void FillStreamerErrorService(StreamerParseError& error, std::string_view service) noexcept;

// Decoder results: 0 changed or merged, 1 unchanged, 2 stale, 3 no data, 4 another symbol, 5 invalid.
inline constexpr int ContentChanged = 0;
inline constexpr int ContentUnchanged = 1;
inline constexpr int ContentStale = 2;
inline constexpr int ContentNoData = 3;
inline constexpr int ContentOtherSymbol = 4;
inline constexpr int ContentInvalid = 5;

// False, with the error recorded, for an empty item or one over MaxStreamerContentItemBytes.
bool CheckContentItemSize(std::string_view item, StreamerParseError& error) noexcept;

// The item's "key" and "0" members, each at most once and a non-empty string.
struct StreamerItemSymbol {
    std::optional<std::string_view> key;
    std::optional<std::string_view> zero;
};
// Reads a "key" or "0" member; false (with the error recorded) when it repeats or is no symbol.
bool ReadStreamerSymbolMember(std::string_view name, std::string_view value, StreamerItemSymbol& symbol,
                              StreamerParseError& error) noexcept;

// Holds the item's symbol to the expected one: -1 when it matches, else the decoder result with the error
// recorded (whenNone when the item names no symbol at all).
int CheckItemSymbol(const StreamerItemSymbol& symbol, std::string_view expectedSymbol, int whenNone,
                    StreamerParseError& error) noexcept;
inline constexpr int ItemSymbolMatches = -1;

// Reads a content item's members, at most 128: "key" and "0" into symbol, every other member through
// readMember(name, value), which records its own error and returns false to refuse the item. False, with
// the error recorded, when the item is refused.
template <typename ReadMember>
bool ReadContentMembers(std::string_view item, StreamerItemSymbol& symbol, StreamerParseError& error,
                        ReadMember readMember) {
    std::size_t members = 0;
    JsonCursor cursor = JsonBeginObject(item);
    while (const auto member = JsonNextMember(cursor)) {
        if (++members > MaxStreamerContentMembers) {
            RecordStreamerError(error, StreamerReasonTooManyMembers, "content");
            return false;
        }
        const bool accepted = member->key == "key" || member->key == "0"
                                  ? ReadStreamerSymbolMember(member->key, member->value, symbol, error)
                                  : readMember(member->key, member->value);
        if (!accepted) {
            return false;
        }
    }
    if (!JsonCursorValid(cursor)) {
        RecordStreamerError(error, StreamerReasonInvalidJson, "content");
        return false;
    }
    return true;
}

// Writes quote and times only on 0; quote holds the state's values.
int DecodeLevelOneContent(std::string_view item, std::string_view expectedSymbol, Quote& quote,
                          std::optional<std::uint64_t>& quoteTime, std::optional<std::uint64_t>& tradeTime,
                          bool& carriesTrade, StreamerParseError& error) noexcept;

// Learns the layout from the first accepted bar; bar and layout are written only on 0 and 1.
int DecodeChartContent(std::string_view item, std::string_view expectedSymbol, ChartBar& bar, std::uint8_t& layout,
                       StreamerParseError& error) noexcept;

// 0 merged and changed, 1 unchanged, 2 stale, 5 inconsistent.
int MergeChartBar(const ChartBar& decoded, std::uint8_t layout, ChartBar& stored, std::uint8_t& storedLayout) noexcept;

}  // namespace vantora::broker
