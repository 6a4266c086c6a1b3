#pragma once

#include <cstdint>

namespace vantora::diagnostics {

// A wall-clock reading in the user's local time zone.
struct LocalDateTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

class LocalClock {
public:
    virtual ~LocalClock() = default;
    virtual LocalDateTime Now() const noexcept = 0;
};

}  // namespace vantora::diagnostics
