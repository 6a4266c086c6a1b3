#pragma once

#include <chrono>

#include "broker/EasternTime.h"

namespace vantora::test {

// The program under test reads the real clock: fixtures that hold dates are built around this day.
inline broker::NewYorkDate NewYorkToday() {
    const broker::EasternTimeZone zone;
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return zone.ToEasternTime(now.time_since_epoch().count())->Date();
}

}  // namespace vantora::test
