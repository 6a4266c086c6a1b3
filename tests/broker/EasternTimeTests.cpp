/*
 * Tests the Eastern time conversion and calendar arithmetic from broker/EasternTime.h. A default
 * EasternTimeZone must load and map Unix seconds to New York wall-clock fields across both
 * daylight-saving changes. It must also refuse seconds outside a fixed range. A zone built from an
 * unknown name must report invalid and convert nothing. AddDays is checked on its own as a free
 * function over NewYorkDate, covering leap years, invalid dates and the year limits.
 */
#include <gtest/gtest.h>

#include <optional>

#include "broker/EasternTime.h"

namespace vantora::broker {
namespace {

TEST(EasternTimeTest, ConvertsAcrossDaylightSavingChanges) {
    const EasternTimeZone zone;
    // ASSERT stops the test here, so a zone that failed to load is reported once instead of as a
    // failure in every case below.
    ASSERT_TRUE(zone.IsValid());
    const struct {
        std::int64_t unixSeconds;
        NewYorkDateTime expected;
    } cases[] = {
        {1700000000, {2023, 11, 14, 17, 13, 20}},  // standard time, UTC-5
        {1688400000, {2023, 7, 3, 12, 0, 0}},      // daylight time, UTC-4
        {1710053999, {2024, 3, 10, 1, 59, 59}},    // 2024-03-10T06:59:59Z, just before the spring change
        {1710054000, {2024, 3, 10, 3, 0, 0}},      // 07:00:00Z, the clock skips 02:00-02:59
        {1730613599, {2024, 11, 3, 1, 59, 59}},    // 2024-11-03T05:59:59Z, daylight time
        {1730613600, {2024, 11, 3, 1, 0, 0}},      // 06:00:00Z, back to standard time: 01:00 again
        {1709269199, {2024, 2, 29, 23, 59, 59}},  {0, {1969, 12, 31, 19, 0, 0}}, {-1, {1969, 12, 31, 18, 59, 59}},
    };
    // The seconds value goes into the failure message so a mismatch names its case. The last cases
    // show that negative seconds round down: -1 is 23:59:59 UTC, so five hours earlier gives
    // 18:59:59 on 1969-12-31.
    for (const auto& c : cases) {
        EXPECT_EQ(zone.ToEasternTime(c.unixSeconds), c.expected) << c.unixSeconds;
    }
}

TEST(EasternTimeTest, RefusesMomentsOutsideTheSupportedRange) {
    const EasternTimeZone zone;
    ASSERT_TRUE(zone.IsValid());
    // Each bound is exact: the accepted value is the last second inside the range and the next one
    // is refused, so an off-by-one at either end fails here.
    EXPECT_TRUE(zone.ToEasternTime(-11644473600));  // 1601-01-01T00:00:00Z
    EXPECT_FALSE(zone.ToEasternTime(-11644473601));
    EXPECT_TRUE(zone.ToEasternTime(910692730085));
    EXPECT_FALSE(zone.ToEasternTime(910692730086));
    // The int64 extremes are refused like any other moment outside the range.
    EXPECT_FALSE(zone.ToEasternTime(INT64_MAX));
    EXPECT_FALSE(zone.ToEasternTime(INT64_MIN));
}

TEST(EasternTimeTest, UnknownZoneIsInvalidAndConvertsNothing) {
    // A name that cannot be found gives an invalid zone, and even an ordinary moment then converts
    // to an empty result.
    const EasternTimeZone zone("Not/A_Zone");
    EXPECT_FALSE(zone.IsValid());
    EXPECT_FALSE(zone.ToEasternTime(1700000000));
}

TEST(EasternTimeTest, AddDays) {
    const struct {
        NewYorkDate date;
        std::int64_t days;
        std::optional<NewYorkDate> expected;
    } cases[] = {
        {{2024, 3, 1}, -1, NewYorkDate{2024, 2, 29}},
        {{2023, 3, 1}, -1, NewYorkDate{2023, 2, 28}},
        {{2000, 3, 1}, -1, NewYorkDate{2000, 2, 29}},  // divisible by 400: leap
        {{1900, 3, 1}, -1, NewYorkDate{1900, 2, 28}},  // divisible by 100: not leap
        {{2024, 12, 31}, 1, NewYorkDate{2025, 1, 1}},
        {{2025, 3, 10}, -364, NewYorkDate{2024, 3, 11}},
        {{2024, 2, 28}, 366, NewYorkDate{2025, 2, 28}},
        {{2024, 2, 29}, 0, NewYorkDate{2024, 2, 29}},
        {{2024, 2, 30}, 0, std::nullopt},
        {{2023, 2, 29}, 0, std::nullopt},
        {{2024, 13, 1}, 0, std::nullopt},
        {{2024, 0, 1}, 0, std::nullopt},
        {{2024, 1, 0}, 0, std::nullopt},
        {{32767, 12, 31}, 0, NewYorkDate{32767, 12, 31}},
        {{32767, 12, 31}, 1, std::nullopt},
        {{-32767, 1, 1}, -1, std::nullopt},
        {{32768, 1, 1}, 0, std::nullopt},
        {{2024, 1, 1}, INT64_MAX, std::nullopt},
        {{2024, 1, 1}, INT64_MIN, std::nullopt},
    };
    // AddDays returns nullopt for an impossible input date and for a result outside years -32767
    // to 32767. For example, 32767-12-31 plus one day fails, and so does -32767-01-01 minus one
    // day; the int64 extreme day counts fail too.
    for (const auto& c : cases) {
        EXPECT_EQ(AddDays(c.date, c.days), c.expected)
            << c.date.year << "-" << c.date.month << "-" << c.date.day << " + " << c.days;
    }
}

}  // namespace
}  // namespace vantora::broker
