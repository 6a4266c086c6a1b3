/*
 * Tests the display formatting of numbers and quotes. It covers FormatDecimal writing a double
 * into a caller's buffer at a chosen precision, ExtractDecimalDigits, and FormatPrice and
 * FormatInteger returning DisplayText. It also covers per-field quote formatting and the net
 * change between last price and previous close, with its text and sign. Format wraps FormatDecimal
 * with a large buffer so cases compare plain strings, and MakeQuote builds quotes with only the
 * prices a case needs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/ValueFormatting.h"

namespace {

using vantora::broker::Quote;
using vantora::broker::QuoteField;

// The 400-byte buffer holds the 309 whole digits of the largest double with room to spare; any
// error code fails the calling test.
std::string Format(double value, DecimalPrecision precision) {
    char buffer[400];
    const auto [end, error] = FormatDecimal(buffer, buffer + sizeof(buffer), value, precision);
    EXPECT_EQ(error, std::errc{}) << value;
    return std::string(buffer, end);
}

struct DecimalCase {
    double value;
    const char* twoDecimals;
    const char* oneDecimal;
    const char* full;
};

// Digits past the precision are cut, not rounded: 1.239 gives 1.23 and -1.999 gives -1.99. A
// negative value whose shown digits are all zero loses its sign, so -0.05 is "-0.05" at two
// decimals but "0.0" at one. Full writes the shortest digits with no exponent and no trailing
// zeros, so 5e-07 is "0.0000005" and 100.0 is "100".
TEST(FormatDecimal, CutsDigitsInsteadOfRounding) {
    const std::string hugeWhole = "1" + std::string(20, '0');
    const DecimalCase cases[] = {
        {1.239, "1.23", "1.2", "1.239"},
        {9.99, "9.99", "9.9", "9.99"},
        {0.29, "0.29", "0.2", "0.29"},
        {100.0, "100.00", "100.0", "100"},
        {0.0, "0.00", "0.0", "0"},
        {-0.0, "0.00", "0.0", "0"},
        {-0.004, "0.00", "0.0", "-0.004"},
        {-0.05, "-0.05", "0.0", "-0.05"},
        {-1.999, "-1.99", "-1.9", "-1.999"},
        {-12.5, "-12.50", "-12.5", "-12.5"},
        {0.30000000000000004, "0.30", "0.3", "0.30000000000000004"},
        {5e-07, "0.00", "0.0", "0.0000005"},
        {1e-07, "0.00", "0.0", "0.0000001"},
        {-1e-07, "0.00", "0.0", "-0.0000001"},
        {123456.789, "123456.78", "123456.7", "123456.789"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.value, DecimalPrecision::TwoDecimals), c.twoDecimals) << c.value;
        EXPECT_EQ(Format(c.value, DecimalPrecision::OneDecimal), c.oneDecimal) << c.value;
        EXPECT_EQ(Format(c.value, DecimalPrecision::Full), c.full) << c.value;
    }
    EXPECT_EQ(Format(1e20, DecimalPrecision::TwoDecimals), hugeWhole + ".00");
    EXPECT_EQ(Format(1e20, DecimalPrecision::OneDecimal), hugeWhole + ".0");
    EXPECT_EQ(Format(1e20, DecimalPrecision::Full), hugeWhole);
}

TEST(FormatDecimal, ExtremeDoublesFitTheDisplayBuffer) {
    for (const double value : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::denorm_min()}) {
        const DisplayText text = FormatPrice(value, DecimalPrecision::Full);
        EXPECT_FALSE(text.Empty()) << value;
    }
    EXPECT_EQ(FormatPrice(std::numeric_limits<double>::denorm_min(), DecimalPrecision::TwoDecimals).View(), "0.00");
}

TEST(FormatDecimal, RefusesBadRangesAndValuesThatAreNotFinite) {
    char buffer[8];
    // Reversed or null ranges and NaN or infinity give invalid_argument with ptr at the start. A
    // range too short gives value_too_large with ptr at its end and the digits that fit already
    // written, here "-123" of "-123.45". Exactly seven bytes hold "-123.45", so no terminator is
    // written.
    auto result = FormatDecimal(buffer + 4, buffer, 1.0, DecimalPrecision::Full);
    EXPECT_EQ(result.ec, std::errc::invalid_argument);
    EXPECT_EQ(result.ptr, buffer + 4);
    result = FormatDecimal(nullptr, buffer, 1.0, DecimalPrecision::Full);
    EXPECT_EQ(result.ec, std::errc::invalid_argument);
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        result = FormatDecimal(buffer, buffer + sizeof(buffer), value, DecimalPrecision::Full);
        EXPECT_EQ(result.ec, std::errc::invalid_argument);
        EXPECT_EQ(result.ptr, buffer);
    }

    result = FormatDecimal(buffer, buffer + 4, -123.456, DecimalPrecision::TwoDecimals);
    EXPECT_EQ(result.ec, std::errc::value_too_large);
    EXPECT_EQ(result.ptr, buffer + 4);
    EXPECT_EQ(std::string(buffer, 4), "-123");
    result = FormatDecimal(buffer, buffer, 1.0, DecimalPrecision::Full);
    EXPECT_EQ(result.ec, std::errc::value_too_large);
    result = FormatDecimal(buffer, buffer + 7, -123.45, DecimalPrecision::TwoDecimals);
    EXPECT_EQ(result.ec, std::errc{});
    EXPECT_EQ(std::string(buffer, result.ptr), "-123.45");
}

// pointPosition counts digits before the decimal point: "005" with 1 reads 0.05, and "1" with 21
// reads 1 followed by 20 implied zeros.
TEST(DecimalDigits, ReportsDigitsAndPointPosition) {
    DecimalDigits digits;
    ASSERT_TRUE(ExtractDecimalDigits(0.05, digits));
    EXPECT_EQ(std::string(digits.digits.data(), digits.count), "005");
    EXPECT_EQ(digits.pointPosition, 1);
    ASSERT_TRUE(ExtractDecimalDigits(-1e20, digits));
    EXPECT_EQ(std::string(digits.digits.data(), digits.count), "1");
    EXPECT_EQ(digits.pointPosition, 21);
    EXPECT_TRUE(digits.negative);
    EXPECT_FALSE(ExtractDecimalDigits(std::numeric_limits<double>::infinity(), digits));
}

Quote MakeQuote(std::optional<double> last, std::optional<double> previousClose) {
    Quote quote("TEST");
    if (last) {
        quote[QuoteField::Last].SetDouble(*last);
    }
    if (previousClose) {
        quote[QuoteField::PreviousClose].SetDouble(*previousClose);
    }
    return quote;
}

// Sizes and volume are whole numbers written without decimals whatever precision is asked, while
// prices are cut to the precision. Unset fields give empty text, including NetChange on a quote
// without last price and previous close.
TEST(QuoteFieldFormatting, SizesAreSharesAndVolumeIsWhole) {
    Quote quote("TEST");
    quote[QuoteField::BidSize].SetInteger(300);
    quote[QuoteField::AskSize].SetInteger(40);
    quote[QuoteField::Volume].SetInteger(1234567);
    quote[QuoteField::Bid].SetDouble(10.129);
    quote[QuoteField::DailyOpen].SetDouble(-3.0);
    EXPECT_EQ(FormatQuoteField(quote, QuoteField::BidSize, DecimalPrecision::Full).View(), "300");
    EXPECT_EQ(FormatQuoteField(quote, QuoteField::AskSize, DecimalPrecision::Full).View(), "40");
    EXPECT_EQ(FormatQuoteField(quote, QuoteField::Volume, DecimalPrecision::TwoDecimals).View(), "1234567");
    EXPECT_EQ(FormatQuoteField(quote, QuoteField::Bid, DecimalPrecision::TwoDecimals).View(), "10.12");
    EXPECT_EQ(FormatQuoteField(quote, QuoteField::DailyOpen, DecimalPrecision::OneDecimal).View(), "-3.0");
    EXPECT_TRUE(FormatQuoteField(quote, QuoteField::Last, DecimalPrecision::Full).Empty());
    EXPECT_TRUE(FormatQuoteField(quote, QuoteField::High, DecimalPrecision::Full).Empty());
    EXPECT_TRUE(FormatQuoteField(quote, QuoteField::NetChange, DecimalPrecision::Full).Empty());
    EXPECT_EQ(FormatInteger(std::numeric_limits<std::uint64_t>::max()).View(), "18446744073709551615");
    EXPECT_TRUE(FormatInteger(std::nullopt).Empty());
}

// For integer fields such as Volume the accessor returns one shared value marked not present, the
// same object NetChange gets, while a price field returns the quote's own entry. The static_assert
// pins the result to a const reference.
TEST(QuoteFieldFormatting, IntegerFieldsGiveTheSharedEmptyValue) {
    Quote quote("TEST");
    quote[QuoteField::Volume].SetInteger(5);
    quote[QuoteField::High].SetDouble(7.5);
    const auto& volume = GetQuoteFieldValue(quote, QuoteField::Volume);
    EXPECT_FALSE(volume.present);
    EXPECT_EQ(&volume, &GetQuoteFieldValue(quote, QuoteField::NetChange));
    EXPECT_EQ(&GetQuoteFieldValue(quote, QuoteField::High), &quote[QuoteField::High]);
    static_assert(std::is_const_v<std::remove_reference_t<decltype(GetQuoteFieldValue(quote, QuoteField::Last))>>);
}

// When both prices are whole cents the difference is taken in cents, so 10.10 minus 10.00 compares
// equal to 0.1, which plain double subtraction does not give. 10.005 is not whole cents and falls
// back to double subtraction. Missing or infinite prices and a difference that overflows, max
// minus -max, give no value, as 1.005 and 1e300 do for RoundToCents.
TEST(NetChange, UsesWholeCentsWhenBothPricesAreCents) {
    EXPECT_EQ(ComputeNetChange(MakeQuote(10.10, 10.00)), 0.1);
    EXPECT_EQ(ComputeNetChange(MakeQuote(10.005, 10.0)), 10.005 - 10.0);
    EXPECT_FALSE(ComputeNetChange(MakeQuote(std::nullopt, 10.0)));
    EXPECT_FALSE(ComputeNetChange(MakeQuote(10.0, std::nullopt)));
    EXPECT_FALSE(ComputeNetChange(MakeQuote(std::numeric_limits<double>::infinity(), 10.0)));
    EXPECT_FALSE(ComputeNetChange(MakeQuote(std::numeric_limits<double>::max(), -std::numeric_limits<double>::max())));
    EXPECT_EQ(RoundToCents(-2.25), -225);
    EXPECT_FALSE(RoundToCents(1.005));
    EXPECT_FALSE(RoundToCents(1e300));
}

// The sign follows the shown text rather than the raw difference: 100.001 and 99.999 against 100
// both show "0.00 (0.00%)" with sign 0. A previous close of zero, like a missing price, gives
// empty text and sign 0.
TEST(NetChange, TextCarriesTheSignOfTheShownChange) {
    struct Case {
        std::optional<double> last;
        std::optional<double> previousClose;
        const char* text;
        int sign;
    };
    const Case cases[] = {
        {10.10, 10.00, "+0.10 (1.00%)", 1},   {100.85, 100.0, "+0.85 (0.85%)", 1},
        {99.50, 100.0, "-0.50 (-0.50%)", -1}, {100.0, 100.0, "0.00 (0.00%)", 0},
        {100.001, 100.0, "0.00 (0.00%)", 0},  {99.999, 100.0, "0.00 (0.00%)", 0},
        {0.02, 0.01, "+0.01 (100.00%)", 1},   {5.0, 0.0, "", 0},
        {std::nullopt, 10.0, "", 0},          {10.0, std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        const NetChangeDisplay display = NetChangeText(MakeQuote(c.last, c.previousClose));
        EXPECT_EQ(display.text.View(), c.text) << c.text;
        EXPECT_EQ(display.sign, c.sign) << c.text;
    }
}

}  // namespace
