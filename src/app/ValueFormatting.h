#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/WorkspaceRecords.h"
#include "broker/MarketData.h"

// The one number formatting shared by the grid and speech. Digits beyond the chosen decimals are cut
// off, never rounded, and nothing here allocates: the grid formats every cell of every frame.

template <std::size_t Capacity>
struct FixedText {
    std::array<char, Capacity> characters{};
    std::size_t length = 0;

    std::string_view View() const { return {characters.data(), length}; }
    bool Empty() const { return length == 0; }
};

using DisplayText = FixedText<384>;

struct NetChangeDisplay {
    FixedText<776> text;
    std::int32_t sign = 0;  // -1, 0 or +1
};

// The shortest round-trip decimal digits of a double.
struct DecimalDigits {
    std::array<char, 32> digits{};
    std::size_t count = 0;
    std::int32_t pointPosition = 0;  // digits before the point; may be zero, negative or beyond count
    bool negative = false;
};

// False for a value that is not finite.
bool ExtractDecimalDigits(double value, DecimalDigits& digits);

// Like std::to_chars: invalid_argument (end = first) for a bad range or a value that is not finite,
// value_too_large (end = last, a truncated prefix written) when the text does not fit.
std::to_chars_result FormatDecimal(char* first, char* last, double value, DecimalPrecision precision);

// Last, Bid, Ask and fields 6-15; sizes, volume and the net change give a shared empty value.
const vantora::broker::QuoteValue& GetQuoteFieldValue(const vantora::broker::Quote& quote,
                                                      vantora::broker::QuoteField field);

std::optional<std::int64_t> RoundToCents(double value);
// Last minus previous close, computed in whole cents when both prices are whole cents.
std::optional<double> ComputeNetChange(const vantora::broker::Quote& quote);

DisplayText FormatPrice(std::optional<double> value, DecimalPrecision precision);
DisplayText FormatInteger(std::optional<std::uint64_t> value);
DisplayText FormatQuoteField(const vantora::broker::Quote& quote, vantora::broker::QuoteField field,
                             DecimalPrecision precision);
// "+0.10 (1.00%)", "-0.50 (-0.50%)" or "0.00 (0.00%)" with its sign; empty without a usable change.
NetChangeDisplay NetChangeText(const vantora::broker::Quote& quote);
