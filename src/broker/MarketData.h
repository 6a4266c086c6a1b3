#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::broker {

enum class QuoteField : std::uint8_t {
    Last = 0,
    Bid = 1,
    Ask = 2,
    BidSize = 3,
    AskSize = 4,
    Volume = 5,
    High = 6,
    Low = 7,
    PreviousClose = 8,
    PremarketHigh = 9,
    PremarketLow = 10,
    OpeningRangeHigh = 11,
    OpeningRangeLow = 12,
    FiftyTwoWeekHigh = 13,
    FiftyTwoWeekLow = 14,
    DailyOpen = 15,
    NetChange = 16,
};

inline constexpr std::size_t StoredQuoteFieldCount = 16;
inline constexpr std::size_t SelectableQuoteFieldCount = 17;

// Ids 3-5 carry unsigned integers; every other stored id carries a double.
constexpr bool IsIntegerField(QuoteField field) {
    return field == QuoteField::BidSize || field == QuoteField::AskSize || field == QuoteField::Volume;
}

std::string_view QuoteFieldLabel(QuoteField field);

using TradingStatus = std::uint8_t;
inline constexpr TradingStatus TradingStatusNotReported = 0;
inline constexpr TradingStatus TradingStatusTrading = 1;
inline constexpr TradingStatus TradingStatusHalted = 2;
inline constexpr TradingStatus TradingStatusClosed = 3;

class QuoteValue {
public:
    bool present = false;

    void SetDouble(double value) {
        present = true;
        number_ = value;
    }
    void SetInteger(std::uint64_t value) {
        present = true;
        integer_ = value;
    }
    void Clear() { present = false; }
    double AsDouble() const { return number_; }
    std::uint64_t AsInteger() const { return integer_; }

private:
    union {
        double number_;
        std::uint64_t integer_ = 0;
    };
};

struct Quote {
    std::string symbol;
    TradingStatus status = TradingStatusNotReported;
    std::array<QuoteValue, StoredQuoteFieldCount> values{};

    Quote() = default;
    explicit Quote(std::string symbolText) : symbol(std::move(symbolText)) {}

    QuoteValue& operator[](QuoteField field) { return values[static_cast<std::size_t>(field)]; }
    const QuoteValue& operator[](QuoteField field) const { return values[static_cast<std::size_t>(field)]; }
};

using ConnectionState = std::int32_t;
inline constexpr ConnectionState ConnectionStateNotConfigured = 0;
inline constexpr ConnectionState ConnectionStateDisconnected = 1;
inline constexpr ConnectionState ConnectionStateConnecting = 2;
inline constexpr ConnectionState ConnectionStateLive = 3;
inline constexpr ConnectionState ConnectionStateError = 4;

// "not_configured", "disconnected", ... as written to the log; "unknown" outside 0-4.
std::string_view ConnectionStateKey(ConnectionState state);
// "Not configured", ..., "Broker error"; "Unknown" outside 0-4.
std::string_view ConnectionStateLabel(ConnectionState state);
// Providers report 0-3 as they are; anything else is shown as an error.
ConnectionState NormalizeConnectionState(ConnectionState state);

struct MarketDataSnapshot {
    ConnectionState state = ConnectionStateDisconnected;
    std::vector<Quote> quotes;
    std::string message;
    std::uint64_t version = 0;
    // Set while a transient failure waits for its retry: when the next try starts. The state is then
    // connecting and the message the failure's text; the view counts down to it.
    std::optional<std::chrono::steady_clock::time_point> retryAt;
};

class MarketDataClient {
public:
    virtual ~MarketDataClient() = default;
    virtual void SetSymbols(std::vector<std::string> symbols) = 0;
    virtual void Stop() = 0;
    virtual bool TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) = 0;
};

}  // namespace vantora::broker
