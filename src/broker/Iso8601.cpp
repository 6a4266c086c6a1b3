/*
 * Parses a UTC timestamp in which every field has a fixed position, giving seconds since the Unix
 * epoch and nanoseconds. It checks the length and the separators, then the digits, then the
 * calendar and clock ranges. Leap seconds and any offset other than "Z" are refused.
 */
#include "broker/Iso8601.h"

#include <date/date.h>

namespace vantora::broker {
namespace {

constexpr bool IsDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

// The digits at [offset, offset + count), already checked to be digits.
std::uint32_t Digits(std::string_view text, std::size_t offset, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t index = offset; index < offset + count; ++index) {
        value = value * 10 + static_cast<std::uint32_t>(text[index] - '0');
    }
    return value;
}

}  // namespace

std::optional<UtcTimestamp> ParseIso8601Utc(std::string_view text) noexcept {
    const std::size_t length = text.size();
    // A length of 20 is the form without a fraction; 22 to 30 means "." plus 1 to 9 digits, so a
    // length of 21 (a bare ".") is refused.
    if (length != 20 && (length < 22 || length > 30)) {
        return std::nullopt;
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text.back() != 'Z' || (length > 20 && text[19] != '.')) {
        return std::nullopt;
    }
    constexpr std::size_t DigitOffsets[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (const std::size_t offset : DigitOffsets) {
        if (!IsDigit(text[offset])) {
            return std::nullopt;
        }
    }
    // The fraction runs from offset 20 up to the byte before the final "Z".
    for (std::size_t offset = 20; offset + 1 < length; ++offset) {
        if (!IsDigit(text[offset])) {
            return std::nullopt;
        }
    }
    const auto year = static_cast<int>(Digits(text, 0, 4));
    const std::uint32_t month = Digits(text, 5, 2);
    const std::uint32_t day = Digits(text, 8, 2);
    const std::uint32_t hour = Digits(text, 11, 2);
    const std::uint32_t minute = Digits(text, 14, 2);
    const std::uint32_t second = Digits(text, 17, 2);
    // ok() refuses dates such as February 30; the year has four digits, so it lies between 0 and
    // 9999.
    const date::year_month_day calendarDate{date::year{year}, date::month{month}, date::day{day}};
    if (!calendarDate.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::int32_t nanoseconds = 0;
    if (length > 20) {
        const std::size_t fractionDigits = length - 21;
        nanoseconds = static_cast<std::int32_t>(Digits(text, 20, fractionDigits));
        // Pads the fraction out to nine digits: ".5" has one digit, so 5 × 10^8 gives 500000000
        // ns.
        for (std::size_t missing = fractionDigits; missing < 9; ++missing) {
            nanoseconds *= 10;
        }
    }
    const std::int64_t days = date::sys_days(calendarDate).time_since_epoch().count();
    // For example, 1970-01-02T00:00:01Z is day 1, so the result is 86400 + 1 = 86401 seconds.
    return UtcTimestamp{days * 86400 + hour * 3600 + minute * 60 + second, nanoseconds};
}

}  // namespace vantora::broker
