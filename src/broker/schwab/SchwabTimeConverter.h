#pragma once

#include <cstdint>
#include <optional>

#include "broker/EasternTime.h"

namespace vantora::broker {

// Unix seconds to New York wall-clock time; tests put a fixed zone behind it.
class SchwabTimeConverter {
public:
    virtual ~SchwabTimeConverter() = default;
    virtual std::optional<NewYorkDateTime> ToNewYorkTime(std::int64_t unixSeconds) const = 0;
};

}  // namespace vantora::broker
