#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::broker {

// The UTF-16 length of strict UTF-8 text; empty for malformed text (overlong forms, surrogates,
// values above U+10FFFF, cut sequences).
std::optional<std::size_t> Utf16LengthOfUtf8(std::string_view text) noexcept;

inline bool IsStrictUtf8(std::string_view text) noexcept {
    return Utf16LengthOfUtf8(text).has_value();
}

// Replaces `out` with `bytes` as strict UTF-8: each maximal ill-formed part becomes U+FFFD.
void AssignValidUtf8(std::string_view bytes, std::string& out);

}  // namespace vantora::broker
