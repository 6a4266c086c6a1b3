/*
 * Tests the MarketData helpers: ConnectionState keys, labels and normalisation, Quote copying and
 * default contents, and field labels with integer-field classification.
 */
#include <gtest/gtest.h>

#include <limits>

#include "broker/MarketData.h"

namespace vantora::broker {
namespace {

TEST(MarketDataTest, ConnectionStateKeysLabelsAndNormalisation) {
    struct Case {
        ConnectionState state;
        std::string_view key;
        std::string_view label;
        ConnectionState normalized;
    };
    const Case cases[] = {
        {0, "not_configured", "Not configured", 0},
        {1, "disconnected", "Disconnected", 1},
        {2, "connecting", "Connecting", 2},
        {3, "live", "Live", 3},
        {4, "error", "Broker error", 4},
        {5, "unknown", "Unknown", 4},
        {-1, "unknown", "Unknown", 4},
    };
    // States outside 0 to 4 get the unknown key and label and normalise to 4, the same value as
    // the error state.
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectionStateKey(c.state), c.key) << c.state;
        EXPECT_EQ(ConnectionStateLabel(c.state), c.label) << c.state;
        EXPECT_EQ(NormalizeConnectionState(c.state), c.normalized) << c.state;
    }
}

TEST(MarketDataTest, QuoteCopiesKeepFullIntegerRangeAndPresence) {
    Quote quote("AAPL");
    quote[QuoteField::Volume].SetInteger(std::numeric_limits<std::uint64_t>::max());
    quote[QuoteField::Last].SetDouble(189.25);
    // The copy must keep the uint64 maximum exactly, which a double cannot represent, along with
    // the double field.
    const Quote copy = quote;
    EXPECT_EQ(copy.symbol, "AAPL");
    EXPECT_EQ(copy[QuoteField::Volume].AsInteger(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_DOUBLE_EQ(copy[QuoteField::Last].AsDouble(), 189.25);

    // A Quote built from a symbol alone starts with the not-reported status and with no value
    // present.
    const Quote placeholder("MSFT");
    EXPECT_EQ(placeholder.status, TradingStatusNotReported);
    for (const auto& value : placeholder.values)
        EXPECT_FALSE(value.present);
}

TEST(MarketDataTest, FieldLabels) {
    EXPECT_EQ(QuoteFieldLabel(QuoteField::OpeningRangeHigh), "5 minute opening range high");
    EXPECT_EQ(QuoteFieldLabel(QuoteField::NetChange), "Net up/down");
    EXPECT_TRUE(IsIntegerField(QuoteField::AskSize));
    EXPECT_FALSE(IsIntegerField(QuoteField::DailyOpen));
}

}  // namespace
}  // namespace vantora::broker
