#pragma once

#include <cstdint>
#include <string>

namespace vantora::speech {

// One phrase of an announcement and how its value moved since the symbol was last announced.
struct SpeechSegment {
    std::string text;  // UTF-8
    // +1 went up, -1 went down, 0 unchanged, no reference or not a value.
    std::int32_t direction = 0;

    bool operator==(const SpeechSegment&) const = default;
};

}  // namespace vantora::speech
