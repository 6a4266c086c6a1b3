/*
 * Turns quote values into fixed-size display text. ExtractDecimalDigits splits a double into its
 * shortest round-trip digits and a point position, and FormatDecimal lays them out with zero
 * padding and a cut at the chosen decimals. FormatPrice, FormatInteger and FormatQuoteField wrap
 * that into DisplayText, and NetChangeText joins ComputeNetChange's result with its percentage. A
 * text that does not fit comes back empty rather than partial.
 */
#include "app/ValueFormatting.h"

#include <cmath>

namespace {

using vantora::broker::Quote;
using vantora::broker::QuoteField;
using vantora::broker::QuoteValue;

// Bounds both the exponent read from to_chars and the final point position, so later int64 index
// arithmetic stays small.
constexpr std::int32_t PointPositionLimit = 400;

// Digits outside the extracted ones read as '0', which supplies leading zeros after the point and
// trailing zeros before it.
char DigitAt(const DecimalDigits& digits, std::int64_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < digits.count ? digits.digits[static_cast<std::size_t>(index)]
                                                                        : '0';
}

class RangeWriter {
public:
    RangeWriter(char* first, char* last) : next_(first), last_(last) {}

    bool Put(char character) {
        if (next_ == last_) {
            return false;
        }
        *next_++ = character;
        return true;
    }

    char* End() const { return next_; }

private:
    char* next_;
    char* last_;
};

template <std::size_t Capacity>
bool Append(FixedText<Capacity>& text, std::string_view part) {
    if (part.size() > Capacity - text.length) {
        return false;
    }
    for (const char character : part) {
        text.characters[text.length++] = character;
    }
    return true;
}

bool HasNonZeroDigit(std::string_view text) {
    for (const char character : text) {
        if (character >= '1' && character <= '9') {
            return true;
        }
    }
    return false;
}

std::optional<double> PriceOf(const QuoteValue& value) {
    return value.present ? std::optional<double>(value.AsDouble()) : std::nullopt;
}

}  // namespace

bool ExtractDecimalDigits(double value, DecimalDigits& digits) {
    if (!std::isfinite(value)) {
        return false;
    }
    std::array<char, 64> text{};
    // Without a format argument to_chars gives the shortest text that reads back to the same
    // double, in fixed or scientific form, such as "12.345" or "1e-07".
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{}) {
        return false;
    }
    DecimalDigits result;
    const char* cursor = text.data();
    if (cursor != end && *cursor == '-') {
        result.negative = true;
        ++cursor;
    }
    bool pointSeen = false;
    std::int32_t beforePoint = 0;
    // Collects the mantissa digits, counting those before the '.', and stops at the exponent
    // marker; any other character rejects the value.
    for (; cursor != end && *cursor != 'e' && *cursor != 'E'; ++cursor) {
        if (*cursor == '.') {
            pointSeen = true;
        } else if (*cursor >= '0' && *cursor <= '9') {
            if (result.count == result.digits.size()) {
                return false;
            }
            result.digits[result.count++] = *cursor;
            if (!pointSeen) {
                ++beforePoint;
            }
        } else {
            return false;
        }
    }
    std::int32_t exponent = 0;
    if (cursor != end) {
        ++cursor;
        bool exponentNegative = false;
        if (cursor != end && (*cursor == '+' || *cursor == '-')) {
            exponentNegative = *cursor == '-';
            ++cursor;
        }
        if (cursor == end) {
            return false;
        }
        for (; cursor != end; ++cursor) {
            if (*cursor < '0' || *cursor > '9') {
                return false;
            }
            exponent = exponent * 10 + (*cursor - '0');
            if (exponent > PointPositionLimit) {
                return false;
            }
        }
        if (exponentNegative) {
            exponent = -exponent;
        }
    }
    // Traced: "12.345" gives digits 12345 and position 2; "1e-07" gives digit 1, one digit before
    // the point and exponent -7, so position -6, six zeros after the point before the 1.
    result.pointPosition = beforePoint + exponent;
    if (result.count == 0 || result.pointPosition < -PointPositionLimit || result.pointPosition > PointPositionLimit) {
        return false;
    }
    digits = result;
    return true;
}

std::to_chars_result FormatDecimal(char* first, char* last, double value, DecimalPrecision precision) {
    DecimalDigits digits;
    if (first == nullptr || last == nullptr || last < first || !ExtractDecimalDigits(value, digits)) {
        return {first, std::errc::invalid_argument};
    }
    const std::int64_t count = static_cast<std::int64_t>(digits.count);
    const std::int64_t point = digits.pointPosition;
    std::int64_t shownFraction = 0;
    switch (precision) {
    case DecimalPrecision::TwoDecimals:
        shownFraction = 2;
        break;
    case DecimalPrecision::OneDecimal:
        shownFraction = 1;
        break;
    default:
        // Full shows every digit after the point: 1.5 has count 2 and point 1, so one decimal;
        // 1500 has point 4 and count 4, so none.
        shownFraction = point < count ? count - point : 0;
        break;
    }

    // A value whose shown digits are all zero is written without a sign.
    const std::int64_t significantEnd = precision == DecimalPrecision::Full ? count : point + shownFraction;
    bool anyShownNonZero = false;
    // With TwoDecimals, -0.0001 (digit 1, point -3) gives significantEnd -1, so no digit is
    // checked and it prints "0.00", not "-0.00".
    for (std::int64_t index = 0; index < significantEnd && index < count; ++index) {
        anyShownNonZero = anyShownNonZero || DigitAt(digits, index) != '0';
    }

    RangeWriter writer(first, last);
    const auto tooLarge = [&writer] { return std::to_chars_result{writer.End(), std::errc::value_too_large}; };
    if (digits.negative && anyShownNonZero && !writer.Put('-')) {
        return tooLarge();
    }
    // Pads with zeros when the point lies past the digits, so 1e20 (digit 1, point 21) prints 1
    // and twenty zeros; a point at or below zero prints a single 0.
    if (point > 0) {
        for (std::int64_t index = 0; index < point; ++index) {
            if (!writer.Put(DigitAt(digits, index))) {
                return tooLarge();
            }
        }
    } else if (!writer.Put('0')) {
        return tooLarge();
    }
    if (shownFraction > 0) {
        if (!writer.Put('.')) {
            return tooLarge();
        }
        // Fraction digits run from the point and are cut, not rounded: 1.239 with TwoDecimals
        // reads indices 1 and 2 and prints "1.23".
        for (std::int64_t index = point; index < point + shownFraction; ++index) {
            if (!writer.Put(DigitAt(digits, index))) {
                return tooLarge();
            }
        }
    }
    return {writer.End(), std::errc{}};
}

// Quote fields are indexed by their enum value; an index past the stored values also yields the
// shared empty value.
const QuoteValue& GetQuoteFieldValue(const Quote& quote, QuoteField field) {
    static const QuoteValue empty{};
    switch (field) {
    case QuoteField::BidSize:
    case QuoteField::AskSize:
    case QuoteField::Volume:
    case QuoteField::NetChange:
        return empty;
    default:
        break;
    }
    const auto index = static_cast<std::size_t>(field);
    return index < quote.values.size() ? quote.values[index] : empty;
}

std::optional<std::int64_t> RoundToCents(double value) {
    const double cents = value * 100.0;
    // Beyond 2^53 cents a double no longer holds every whole number, so no exact cent count is
    // possible there.
    if (!std::isfinite(cents) || std::fabs(cents) > 9007199254740992.0) {
        return std::nullopt;
    }
    const double rounded = std::round(cents);
    // Accepts only values that are whole cents: 12.34 rounds to 1234 and divides back to 12.34,
    // while 12.345 gives 1235 and 12.35, so it is refused.
    if (rounded / 100.0 != value) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(rounded);
}

std::optional<double> ComputeNetChange(const Quote& quote) {
    const QuoteValue& last = quote[QuoteField::Last];
    const QuoteValue& previousClose = quote[QuoteField::PreviousClose];
    if (!last.present || !previousClose.present) {
        return std::nullopt;
    }
    const double lastPrice = last.AsDouble();
    const double closePrice = previousClose.AsDouble();
    const double difference = lastPrice - closePrice;
    if (!std::isfinite(lastPrice) || !std::isfinite(closePrice) || !std::isfinite(difference)) {
        return std::nullopt;
    }
    // Last 10.10 and close 10.00 subtract to 0.09999999999999964 in doubles, which the cutting
    // formatter would show as 0.09; in cents it is 1010 - 1000 = 10, shown as 0.10.
    const auto lastCents = RoundToCents(lastPrice);
    const auto closeCents = RoundToCents(closePrice);
    if (lastCents && closeCents) {
        // Whole-cent prices give a change free of floating-point noise.
        return static_cast<double>(*lastCents - *closeCents) / 100.0;
    }
    return difference;
}

DisplayText FormatPrice(std::optional<double> value, DecimalPrecision precision) {
    DisplayText text;
    if (!value) {
        return text;
    }
    char* const first = text.characters.data();
    const auto [end, error] = FormatDecimal(first, first + text.characters.size(), *value, precision);
    if (error == std::errc{}) {
        // On invalid_argument or value_too_large the length stays 0, so the caller gets empty text
        // instead of a truncated prefix.
        text.length = static_cast<std::size_t>(end - first);
    }
    return text;
}

DisplayText FormatInteger(std::optional<std::uint64_t> value) {
    DisplayText text;
    if (!value) {
        return text;
    }
    char* const first = text.characters.data();
    const auto [end, error] = std::to_chars(first, first + text.characters.size(), *value);
    if (error == std::errc{}) {
        text.length = static_cast<std::size_t>(end - first);
    }
    return text;
}

DisplayText FormatQuoteField(const Quote& quote, QuoteField field, DecimalPrecision precision) {
    switch (field) {
    case QuoteField::BidSize:
    case QuoteField::AskSize: {
        // Sizes are stored and shown in shares: round lots are no longer 100 shares for every stock.
        const QuoteValue& size = quote[field];
        // Sizes and volume are read straight from the quote as integers; GetQuoteFieldValue would
        // give them the empty value.
        return size.present ? FormatInteger(size.AsInteger()) : DisplayText{};
    }
    case QuoteField::Volume: {
        const QuoteValue& volume = quote[field];
        return volume.present ? FormatInteger(volume.AsInteger()) : DisplayText{};
    }
    default:
        return FormatPrice(PriceOf(GetQuoteFieldValue(quote, field)), precision);
    }
}

NetChangeDisplay NetChangeText(const Quote& quote) {
    NetChangeDisplay result;
    const std::optional<double> change = ComputeNetChange(quote);
    const QuoteValue& previousClose = quote[QuoteField::PreviousClose];
    // A zero previous close would make the percentage infinite, so it gives empty text like a
    // missing price.
    if (!change || !previousClose.present || previousClose.AsDouble() == 0.0) {
        return result;
    }
    const double percent = *change / previousClose.AsDouble() * 100.0;
    if (!std::isfinite(percent)) {
        return result;
    }
    const DisplayText changeText = FormatPrice(change, DecimalPrecision::TwoDecimals);
    const DisplayText percentText = FormatPrice(percent, DecimalPrecision::TwoDecimals);
    if (changeText.Empty() || percentText.Empty()) {
        return result;
    }
    std::int32_t sign = 0;
    // The sign is 0 when both parts show only zeros: a change of 0.004 on a close of 100 prints
    // "0.00 (0.00%)" with no '+'.
    if (HasNonZeroDigit(changeText.View()) || HasNonZeroDigit(percentText.View())) {
        sign = *change > 0.0 ? 1 : -1;
    }
    // Both parts together always fit: each is at most 384 bytes.
    if (sign > 0) {
        // Only a positive change needs '+', since FormatDecimal already writes '-'. The parts
        // total at most 1 + 384 + 2 + 384 + 2 = 773 bytes of the 776.
        Append(result.text, "+");
    }
    Append(result.text, changeText.View());
    Append(result.text, " (");
    Append(result.text, percentText.View());
    Append(result.text, "%)");
    result.sign = sign;
    return result;
}
