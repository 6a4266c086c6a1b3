/*
 * Converts Unix seconds to New York wall-clock time through the date library's time-zone database,
 * and does checked calendar arithmetic on New York dates. EasternTimeZone looks its zone up once
 * at construction; a failed lookup leaves a null zone that makes every later conversion absent
 * instead of throwing. Dates are checked against the year bounds and the real calendar before use,
 * and range or library failures come back as an empty optional.
 */
#include "broker/EasternTime.h"

#include <date/date.h>
#include <date/tz.h>

#include <string>

namespace vantora::broker {
namespace {

// Moments from 1601-01-01T00:00:00Z ...
constexpr std::int64_t EarliestUnixSeconds = -11644473600;
// ... up to the end of the range the conversion has always covered.
constexpr std::int64_t LatestUnixSeconds = 910692730085;

// Dates outside these years are refused by IsValidNewYorkDate and therefore by AddDays.
constexpr std::int32_t MinimumYear = -32767;
constexpr std::int32_t MaximumYear = 32767;

// Counts days from the Unix epoch, negative for earlier dates, so the difference of two results is
// the number of days between them.
std::int64_t DaysSinceEpoch(const NewYorkDate& date) {
    const date::year_month_day calendarDate{date::year{date.year}, date::month{date.month}, date::day{date.day}};
    return date::sys_days(calendarDate).time_since_epoch().count();
}

}  // namespace

bool IsValidNewYorkDate(const NewYorkDate& date) noexcept {
    // The field bounds come first so the library is never given an out-of-range value; ok() then
    // refuses days a month lacks, such as 31 in April or 29 in February of a non-leap year.
    if (date.year < MinimumYear || date.year > MaximumYear || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > 31) {
        return false;
    }
    return date::year_month_day{date::year{date.year}, date::month{date.month}, date::day{date.day}}.ok();
}

std::optional<NewYorkDate> AddDays(const NewYorkDate& date, std::int64_t days) noexcept {
    if (!IsValidNewYorkDate(date)) {
        return std::nullopt;
    }
    static const std::int64_t firstDay = DaysSinceEpoch({MinimumYear, 1, 1});
    static const std::int64_t lastDay = DaysSinceEpoch({MaximumYear, 12, 31});
    const std::int64_t start = DaysSinceEpoch(date);
    // Compared before adding, so no count of days can overflow.
    if (days < firstDay - start || days > lastDay - start) {
        return std::nullopt;
    }
    // start + days lies between the two year bounds, a span of roughly 24 million days, so the
    // cast to int keeps the value.
    const date::year_month_day result{date::sys_days{date::days{static_cast<int>(start + days)}}};
    return NewYorkDate{static_cast<std::int32_t>(static_cast<int>(result.year())),
                       static_cast<std::uint32_t>(static_cast<unsigned>(result.month())),
                       static_cast<std::uint32_t>(static_cast<unsigned>(result.day()))};
}

class EasternTimeZone::Implementation {
public:
    const date::time_zone* zone = nullptr;
};

EasternTimeZone::EasternTimeZone(std::string_view zoneName) : implementation_(std::make_unique<Implementation>()) {
    try {
        implementation_->zone = date::locate_zone(std::string(zoneName));
    } catch (...) {
        // Unknown zone or unreadable time-zone database: every conversion is then absent.
        implementation_->zone = nullptr;
    }
}

EasternTimeZone::~EasternTimeZone() = default;

bool EasternTimeZone::IsValid() const noexcept {
    return implementation_->zone != nullptr;
}

std::optional<NewYorkDateTime> EasternTimeZone::ToEasternTime(std::int64_t unixSeconds) const noexcept {
    if (implementation_->zone == nullptr || unixSeconds < EarliestUnixSeconds || unixSeconds > LatestUnixSeconds) {
        return std::nullopt;
    }
    try {
        // to_local applies the zone's offset for that moment, daylight saving included, before the
        // day is split off.
        const auto local = implementation_->zone->to_local(date::sys_seconds{std::chrono::seconds{unixSeconds}});
        // floor, not truncation, so a moment before midnight keeps its own day even before the
        // epoch; the remainder is the time of day.
        const auto localDay = date::floor<date::days>(local);
        const date::year_month_day calendarDate{localDay};
        const date::hh_mm_ss<std::chrono::seconds> clock{local - localDay};
        return NewYorkDateTime{static_cast<std::int32_t>(static_cast<int>(calendarDate.year())),
                               static_cast<std::uint32_t>(static_cast<unsigned>(calendarDate.month())),
                               static_cast<std::uint32_t>(static_cast<unsigned>(calendarDate.day())),
                               static_cast<std::uint32_t>(clock.hours().count()),
                               static_cast<std::uint32_t>(clock.minutes().count()),
                               static_cast<std::uint32_t>(clock.seconds().count())};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vantora::broker
