#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "broker/MarketData.h"

namespace vantora::broker {

// The quote fields that the level-one stream and the quotes answer share, read once per member and
// then applied together, so an item is applied whole or not at all.
enum class SchwabQuoteSlot : std::uint8_t {
    Bid,
    Ask,
    Last,
    BidSize,
    AskSize,
    Volume,
    High,
    Low,
    PreviousClose,
    FiftyTwoWeekHigh,
    FiftyTwoWeekLow,
    Status,
    QuoteTime,
    TradeTime,
};
inline constexpr std::size_t SchwabQuoteSlotCount = 14;

// Both feeds count bid and ask sizes in round lots of 100 shares; the quote holds shares. The limit
// keeps the product inside 64 bits.
inline constexpr std::uint64_t MaxSizeInLots = 184467440737095516ull;
inline constexpr std::uint64_t SharesPerLot = 100;

struct DecodedQuote {
    enum class Action : std::uint8_t { None, Set, Clear };
    std::array<Action, StoredQuoteFieldCount> actions{};
    std::array<QuoteValue, StoredQuoteFieldCount> values{};
    std::optional<TradingStatus> status;
    std::optional<std::uint64_t> quoteTime;
    std::optional<std::uint64_t> tradeTime;
    std::uint32_t slotsRead = 0;  // one bit per SchwabQuoteSlot: a member seen twice is refused

    bool Carried() const { return slotsRead != 0; }
    bool CarriesSet(QuoteField field) const { return actions[static_cast<std::size_t>(field)] == Action::Set; }
};

// How a status text the feed does not name is taken: the quotes answer reports it as not reported,
// the stream leaves the stored status alone.
enum class UnknownStatusRule : std::uint8_t { NotReported, Unchanged };

// Reads one member's value into decoded; false when the value is not accepted. A price that must be
// above 0 and arrives as 0 counts as not sent, so it never fails the answer and never wipes a value.
bool ReadSchwabQuoteSlot(SchwabQuoteSlot slot, std::string_view value, UnknownStatusRule statusRule,
                         DecodedQuote& decoded) noexcept;

inline constexpr int QuoteApplyChanged = 0;
inline constexpr int QuoteApplyUnchanged = 1;
inline constexpr int QuoteApplyStale = 2;
inline constexpr int QuoteApplyInvalidRange = 5;
// Stale times change nothing; High under Low or a 52-week high under its low as they would be
// afterwards refuses the whole item.
int ApplyDecodedQuote(const DecodedQuote& decoded, Quote& quote, std::optional<std::uint64_t>& quoteTime,
                      std::optional<std::uint64_t>& tradeTime) noexcept;

}  // namespace vantora::broker
