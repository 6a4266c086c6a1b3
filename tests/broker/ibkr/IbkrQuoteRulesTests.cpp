/*
 * Checks the rules that turn IBKR price, size and halt ticks into Quote fields or a trading status
 * and report QuoteUpdateChanged, QuoteUpdateUnchanged or QuoteUpdateInvalid. Each test applies
 * values to a fresh Quote and checks both the result and what the quote then holds. The refused
 * values in the tests leave the quote as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "broker/ibkr/IbkrQuoteRules.h"

namespace vantora::broker {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One price tick case: whether Bid starts at 10.0, the tick's value, the expected result, and
// whether Bid ends present and with what value.
struct TickCase {
    const char* name;
    bool startPresent;
    double value;
    QuoteUpdateResult expected;
    bool endPresent;
    double endValue;
};

// For price kind 0, both 0 and -1 clear a present bid, and -1 on an absent bid changes nothing.
// Other negatives, NaN and infinity are refused, and the old 10.0 stays.
TEST(IbkrQuoteRulesTest, PriceTicksStoreClearOrRefuse) {
    const TickCase cases[] = {
        {"new price", false, 10.5, QuoteUpdateChanged, true, 10.5},
        {"same price", true, 10.0, QuoteUpdateUnchanged, true, 10.0},
        {"zero clears", true, 0.0, QuoteUpdateChanged, false, 0},
        {"minus one clears", true, -1.0, QuoteUpdateChanged, false, 0},
        {"clear when absent", false, -1.0, QuoteUpdateUnchanged, false, 0},
        {"negative refused", true, -0.5, QuoteUpdateInvalid, true, 10.0},
        {"NaN refused", true, NaN, QuoteUpdateInvalid, true, 10.0},
        {"infinity refused", true, INFINITY, QuoteUpdateInvalid, true, 10.0},
    };
    for (const TickCase& test : cases) {
        Quote quote("AAPL");
        if (test.startPresent) {
            quote[QuoteField::Bid].SetDouble(10.0);
        }
        EXPECT_EQ(ApplyPriceTick(0, test.value, quote), test.expected) << test.name;
        EXPECT_EQ(quote[QuoteField::Bid].present, test.endPresent) << test.name;
        if (test.endPresent) {
            EXPECT_EQ(quote[QuoteField::Bid].AsDouble(), test.endValue) << test.name;
        }
    }
}

TEST(IbkrQuoteRulesTest, PriceKindsSelectTheirFields) {
    // Kinds 0 to 4 map to bid, ask, last, high and low. Kind 5 maps to no field and is refused.
    const std::pair<std::int32_t, QuoteField> kinds[] = {
        {0, QuoteField::Bid}, {1, QuoteField::Ask}, {2, QuoteField::Last}, {3, QuoteField::High}, {4, QuoteField::Low}};
    for (const auto& [kind, field] : kinds) {
        Quote quote("AAPL");
        EXPECT_EQ(ApplyPriceTick(kind, 7.25, quote), QuoteUpdateChanged);
        EXPECT_EQ(quote[field].AsDouble(), 7.25) << kind;
    }
    Quote quote("AAPL");
    EXPECT_EQ(ApplyPriceTick(5, 7.25, quote), QuoteUpdateInvalid);
}

// A zero size clears BidSize, but a zero on kind 2 stores a volume of 0. Only -1 clears the
// volume.
TEST(IbkrQuoteRulesTest, SizeTicksKeepAZeroVolumeButClearAZeroSize) {
    Quote quote("AAPL");
    quote[QuoteField::BidSize].SetInteger(4);
    EXPECT_EQ(ApplySizeTick(0, 0.0, quote), QuoteUpdateChanged);
    EXPECT_FALSE(quote[QuoteField::BidSize].present);

    EXPECT_EQ(ApplySizeTick(2, 0.0, quote), QuoteUpdateChanged);
    ASSERT_TRUE(quote[QuoteField::Volume].present);
    EXPECT_EQ(quote[QuoteField::Volume].AsInteger(), 0u);
    EXPECT_EQ(ApplySizeTick(2, 0.0, quote), QuoteUpdateUnchanged);
    EXPECT_EQ(ApplySizeTick(2, -1.0, quote), QuoteUpdateChanged);
    EXPECT_FALSE(quote[QuoteField::Volume].present);

    EXPECT_EQ(ApplySizeTick(1, 300.0, quote), QuoteUpdateChanged);
    EXPECT_EQ(quote[QuoteField::AskSize].AsInteger(), 300u);
    // Fractions, negatives, NaN and 2^64, one past the largest uint64 value, are all refused, and
    // AskSize keeps 300.
    for (const double refused : {12.5, -3.0, NaN, 18446744073709551616.0}) {
        EXPECT_EQ(ApplySizeTick(1, refused, quote), QuoteUpdateInvalid) << refused;
    }
    EXPECT_EQ(quote[QuoteField::AskSize].AsInteger(), 300u);
    // 2^53 is accepted and stored exactly.
    EXPECT_EQ(ApplySizeTick(1, 9007199254740992.0, quote), QuoteUpdateChanged);
    EXPECT_EQ(quote[QuoteField::AskSize].AsInteger(), 9007199254740992u);
}

// 1 halts and 0 resumes trading. 2 and -1 leave a halted quote unchanged, and 3 is refused without
// touching the status.
TEST(IbkrQuoteRulesTest, HaltTicksSetTheTradingStatus) {
    Quote quote("AAPL");
    EXPECT_EQ(ApplyHaltTick(1.0, quote), QuoteUpdateChanged);
    EXPECT_EQ(quote.status, TradingStatusHalted);
    EXPECT_EQ(ApplyHaltTick(2.0, quote), QuoteUpdateUnchanged);
    EXPECT_EQ(ApplyHaltTick(-1.0, quote), QuoteUpdateUnchanged);
    EXPECT_EQ(ApplyHaltTick(3.0, quote), QuoteUpdateInvalid);
    EXPECT_EQ(quote.status, TradingStatusHalted);
    EXPECT_EQ(ApplyHaltTick(0.0, quote), QuoteUpdateChanged);
    EXPECT_EQ(quote.status, TradingStatusTrading);
}

}  // namespace
}  // namespace vantora::broker
