#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace vantora::broker {

// Schwab's identifiers and tokens are opaque: 1 to maxBytes bytes with no control byte and no DEL;
// bytes 0x80-0xFF pass.
inline bool IsPrintableSchwabText(std::string_view text, std::size_t maxBytes) noexcept {
    return !text.empty() && text.size() <= maxBytes && std::none_of(text.begin(), text.end(), [](char byte) {
        const auto value = static_cast<unsigned char>(byte);
        return value < 0x20 || value == 0x7F;
    });
}

}  // namespace vantora::broker
