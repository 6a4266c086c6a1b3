/*
 * Reads the real-time clock and converts it to local calendar fields, filling a
 * diagnostics::LocalDateTime.
 */
#include "platform/linux/system/SystemLocalClock.h"

#include <time.h>

#include <cstdint>

namespace vantora::platform::linux {

diagnostics::LocalDateTime SystemLocalClock::Now() const noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    diagnostics::LocalDateTime result;
    // If the conversion fails, the result is returned default-constructed, with no field taken
    // from the clock.
    if (localtime_r(&now.tv_sec, &local) == nullptr)
        return result;
    result.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    result.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    result.day = static_cast<std::uint16_t>(local.tm_mday);
    result.hour = static_cast<std::uint16_t>(local.tm_hour);
    result.minute = static_cast<std::uint16_t>(local.tm_min);
    // A leap second reads as the last second of its minute.
    result.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    // tv_nsec stays below one billion, so this is always 0 to 999.
    result.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return result;
}

}  // namespace vantora::platform::linux
