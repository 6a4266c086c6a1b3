#pragma once

#include <cstdint>
#include <optional>

#include "broker/EasternTime.h"
#include "broker/schwab/SchwabTimeConverter.h"

namespace vantora::test {

// 2026-06-15 is a Monday in daylight-saving time: New York is UTC-4.
inline constexpr broker::NewYorkDate SchwabSessionDate{2026, 6, 15};
inline constexpr std::int64_t SessionMidnightUtc = 1781481600;  // 2026-06-15T00:00:00Z

// Unix milliseconds of a New York wall time on the session date (or dayOffset days from it).
constexpr std::uint64_t NewYorkMs(int hour, int minute, int second = 0, int dayOffset = 0) {
    return static_cast<std::uint64_t>(SessionMidnightUtc + dayOffset * 86400 + (hour + 4) * 3600 + minute * 60 +
                                      second) *
           1000;
}

class ZoneTimeConverter : public broker::SchwabTimeConverter {
public:
    std::optional<broker::NewYorkDateTime> ToNewYorkTime(std::int64_t unixSeconds) const override {
        return zone_.ToEasternTime(unixSeconds);
    }

private:
    broker::EasternTimeZone zone_;
};

}  // namespace vantora::test
