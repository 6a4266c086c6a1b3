#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantora::broker {

// A walk over one JSON array or object, in place in the caller's text; nothing is allocated or decoded.
struct JsonCursor {
    const char* text = nullptr;
    std::uint64_t length = 0;
    std::uint64_t position = 0;
    bool valid = false;
    bool finished = false;
    bool afterComma = false;
};

// Views into the object text: the key's raw bytes (escapes kept) and the trimmed raw value text.
struct JsonMember {
    std::string_view key;
    std::string_view value;
};

JsonCursor JsonBeginArray(std::string_view text) noexcept;
JsonCursor JsonBeginObject(std::string_view text) noexcept;
// False once malformed input was met; tells a clean end of the loop from an error.
bool JsonCursorValid(const JsonCursor& cursor) noexcept;
std::optional<std::string_view> JsonNextElement(JsonCursor& cursor) noexcept;
std::optional<JsonMember> JsonNextMember(JsonCursor& cursor) noexcept;

// The value of the first member whose raw key bytes equal key.
std::optional<std::string_view> JsonFindMember(std::string_view objectText, std::string_view key) noexcept;

// The content of a quoted string that has no escapes and no control bytes.
std::optional<std::string_view> JsonReadString(std::string_view text) noexcept;
std::optional<double> JsonReadDouble(std::string_view text) noexcept;
std::optional<std::uint64_t> JsonReadUnsigned(std::string_view text) noexcept;

// The member's string content with escapes left raw.
std::optional<std::string_view> JsonMemberString(std::string_view objectText, std::string_view key) noexcept;
std::optional<double> JsonMemberDouble(std::string_view objectText, std::string_view key) noexcept;
std::optional<std::uint64_t> JsonMemberUnsigned(std::string_view objectText, std::string_view key) noexcept;

bool IsJsonNumber(std::string_view text) noexcept;

}  // namespace vantora::broker
