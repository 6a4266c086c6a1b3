#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace vantora::broker {

// A calendar date in US Eastern time.
struct NewYorkDate {
    std::int32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;

    friend auto operator<=>(const NewYorkDate&, const NewYorkDate&) = default;
};

// A wall-clock time in US Eastern time, whole seconds.
struct NewYorkDateTime {
    std::int32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;

    NewYorkDate Date() const { return {year, month, day}; }
    friend bool operator==(const NewYorkDateTime&, const NewYorkDateTime&) = default;
};

// A real Gregorian date with a year from -32767 to 32767.
bool IsValidNewYorkDate(const NewYorkDate& date) noexcept;

// The date plus a signed number of days; absent when either date is not valid.
std::optional<NewYorkDate> AddDays(const NewYorkDate& date, std::int64_t days) noexcept;

// Converts moments to New York wall-clock time with the zone's daylight-saving rules for each year.
// Each provider builds its own; it is not shared between threads.
class EasternTimeZone {
public:
    // An unknown zone name leaves the converter invalid rather than failing.
    explicit EasternTimeZone(std::string_view zoneName = "America/New_York");
    ~EasternTimeZone();
    EasternTimeZone(const EasternTimeZone&) = delete;
    EasternTimeZone& operator=(const EasternTimeZone&) = delete;

    bool IsValid() const noexcept;
    // Absent when the zone is invalid or the moment lies outside 1601-01-01T00:00:00Z to 30828.
    std::optional<NewYorkDateTime> ToEasternTime(std::int64_t unixSeconds) const noexcept;

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::broker
