#pragma once

#include <cstdint>
#include <optional>

namespace vantora::broker {

// The newest one-minute chart bar of a symbol. close, volume, sequence and chartDay never reach the
// quote; they order and compare bars.
struct ChartBar {
    std::optional<double> open;
    std::optional<double> high;
    std::optional<double> low;
    std::optional<double> close;
    std::optional<double> volume;
    std::optional<std::uint64_t> sequence;
    std::optional<std::uint64_t> chartTime;  // Unix milliseconds of the bar's minute
    std::optional<std::uint64_t> chartDay;   // kept and compared, never interpreted

    friend bool operator==(const ChartBar&, const ChartBar&) = default;
};

}  // namespace vantora::broker
