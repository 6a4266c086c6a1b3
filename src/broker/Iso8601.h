#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantora::broker {

struct UtcTimestamp {
    std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z, negative before
    std::int32_t nanoseconds = 0;  // 0-999999999
};

// "YYYY-MM-DDTHH:MM:SSZ", optionally with "." and 1-9 fraction digits before the "Z".
std::optional<UtcTimestamp> ParseIso8601Utc(std::string_view text) noexcept;

}  // namespace vantora::broker
