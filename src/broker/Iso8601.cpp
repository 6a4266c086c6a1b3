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
    if (length != 20 && (length < 22 || length > 30)) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index + 1 < length; ++index) {
        char expected = 0;
        switch (index) {
        case 4:
        case 7:
            expected = '-';
            break;
        case 10:
            expected = 'T';
            break;
        case 13:
        case 16:
            expected = ':';
            break;
        case 19:
            expected = '.';
            break;
        default:
            break;
        }
        if (expected != 0 ? text[index] != expected : !IsDigit(text[index])) {
            return std::nullopt;
        }
    }
    if (text.back() != 'Z') {
        return std::nullopt;
    }
    const auto year = static_cast<int>(Digits(text, 0, 4));
    const std::uint32_t month = Digits(text, 5, 2);
    const std::uint32_t day = Digits(text, 8, 2);
    const std::uint32_t hour = Digits(text, 11, 2);
    const std::uint32_t minute = Digits(text, 14, 2);
    const std::uint32_t second = Digits(text, 17, 2);
    const date::year_month_day calendarDate{date::year{year}, date::month{month}, date::day{day}};
    if (!calendarDate.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::int32_t nanoseconds = 0;
    if (length > 20) {
        const std::size_t fractionDigits = length - 21;
        nanoseconds = static_cast<std::int32_t>(Digits(text, 20, fractionDigits));
        for (std::size_t missing = fractionDigits; missing < 9; ++missing) {
            nanoseconds *= 10;
        }
    }
    const std::int64_t days = date::sys_days(calendarDate).time_since_epoch().count();
    return UtcTimestamp{days * 86400 + hour * 3600 + minute * 60 + second, nanoseconds};
}

}  // namespace vantora::broker
