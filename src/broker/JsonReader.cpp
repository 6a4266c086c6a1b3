#include "broker/JsonReader.h"

#include <charconv>
#include <cmath>

namespace vantora::broker {
namespace {

// Deeper values are refused: no document we read nests anywhere near this.
constexpr std::size_t MaxNestingDepth = 128;

constexpr bool IsWhiteSpace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

constexpr bool IsDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

std::string_view Trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsWhiteSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && IsWhiteSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::size_t SkipWhiteSpace(const char* text, std::size_t length, std::size_t position) {
    while (position < length && IsWhiteSpace(text[position])) {
        ++position;
    }
    return position;
}

// position is at the opening quote; gives the position after the closing quote.
std::optional<std::size_t> SkipString(const char* text, std::size_t length, std::size_t position) {
    ++position;
    while (position < length) {
        const char byte = text[position];
        if (byte == '"') {
            return position + 1;
        }
        if (byte == '\\') {
            position += 2;
            continue;
        }
        if (static_cast<unsigned char>(byte) < 0x20) {
            return std::nullopt;
        }
        ++position;
    }
    return std::nullopt;
}

// Walks a bracketed value without recursion, so no input can exhaust the stack.
std::optional<std::size_t> SkipNested(const char* text, std::size_t length, std::size_t position) {
    char closers[MaxNestingDepth];
    std::size_t depth = 0;
    while (position < length) {
        const char byte = text[position];
        switch (byte) {
        case '"': {
            const auto end = SkipString(text, length, position);
            if (!end) {
                return std::nullopt;
            }
            position = *end;
            continue;
        }
        case '[':
        case '{':
            if (depth == MaxNestingDepth) {
                return std::nullopt;
            }
            closers[depth++] = byte == '[' ? ']' : '}';
            break;
        case ']':
        case '}':
            if (depth == 0 || closers[--depth] != byte) {
                return std::nullopt;
            }
            if (depth == 0) {
                return position + 1;
            }
            break;
        default:
            break;
        }
        ++position;
    }
    return std::nullopt;
}

std::optional<std::size_t> SkipValue(const char* text, std::size_t length, std::size_t position) {
    if (position >= length) {
        return std::nullopt;
    }
    const char first = text[position];
    if (first == '"') {
        return SkipString(text, length, position);
    }
    if (first == '[' || first == '{') {
        return SkipNested(text, length, position);
    }
    const std::size_t start = position;
    while (position < length) {
        const char byte = text[position];
        if (IsWhiteSpace(byte) || byte == ',' || byte == '}' || byte == ']') {
            break;
        }
        ++position;
    }
    if (position == start) {
        return std::nullopt;
    }
    return position;
}

JsonCursor Begin(std::string_view text, char open, char close) {
    const std::string_view trimmed = Trim(text);
    JsonCursor cursor;
    if (trimmed.size() >= 2 && trimmed.front() == open && trimmed.back() == close) {
        cursor.text = trimmed.data();
        cursor.length = trimmed.size();
        cursor.position = 1;
        cursor.valid = true;
    }
    return cursor;
}

std::optional<std::string_view> Invalidate(JsonCursor& cursor) {
    cursor.valid = false;
    return std::nullopt;
}

// Only the closing bracket at the very end of the text closes the cursor's container.
bool IsClosingAt(const JsonCursor& cursor, std::size_t position, char close) {
    return position + 1 == cursor.length && cursor.text[position] == close;
}

// After a comma: true when nothing but white space and the end of the container follows.
bool OnlyEndFollows(const JsonCursor& cursor, std::size_t position, char close) {
    const std::size_t next = SkipWhiteSpace(cursor.text, cursor.length, position);
    return next >= cursor.length || cursor.text[next] == close;
}

std::optional<std::string_view> StringContent(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return std::nullopt;
    }
    return value.substr(1, value.size() - 2);
}

}  // namespace

JsonCursor JsonBeginArray(std::string_view text) noexcept {
    return Begin(text, '[', ']');
}

JsonCursor JsonBeginObject(std::string_view text) noexcept {
    return Begin(text, '{', '}');
}

bool JsonCursorValid(const JsonCursor& cursor) noexcept {
    return cursor.valid;
}

std::optional<std::string_view> JsonNextElement(JsonCursor& cursor) noexcept {
    if (!cursor.valid || cursor.finished) {
        return std::nullopt;
    }
    const char* text = cursor.text;
    const std::size_t length = cursor.length;
    std::size_t position = SkipWhiteSpace(text, length, cursor.position);
    cursor.position = position;
    if (position + 1 >= length || text[position] == ']') {
        if (cursor.afterComma || position + 1 < length) {
            return Invalidate(cursor);
        }
        cursor.finished = true;
        return std::nullopt;
    }
    const std::size_t start = position;
    const auto end = SkipValue(text, length, position);
    if (!end) {
        return Invalidate(cursor);
    }
    cursor.afterComma = false;
    position = SkipWhiteSpace(text, length, *end);
    if (position < length && text[position] == ',') {
        cursor.afterComma = true;
        ++position;
        if (OnlyEndFollows(cursor, position, ']')) {
            cursor.valid = false;  // trailing comma; the element itself is still handed out
        }
    } else if (position < length && IsClosingAt(cursor, position, ']')) {
        cursor.finished = true;
    } else {
        cursor.position = position;
        return Invalidate(cursor);
    }
    cursor.position = position;
    return std::string_view(text + start, *end - start);
}

std::optional<JsonMember> JsonNextMember(JsonCursor& cursor) noexcept {
    if (!cursor.valid || cursor.finished) {
        return std::nullopt;
    }
    const char* text = cursor.text;
    const std::size_t length = cursor.length;
    std::size_t position = SkipWhiteSpace(text, length, cursor.position);
    cursor.position = position;
    const auto fail = [&cursor]() -> std::optional<JsonMember> {
        cursor.valid = false;
        return std::nullopt;
    };
    if (position + 1 >= length || text[position] == '}') {
        if (cursor.afterComma || position + 1 < length) {
            return fail();
        }
        cursor.finished = true;
        return std::nullopt;
    }
    if (text[position] != '"') {
        return fail();
    }
    const auto keyEnd = SkipString(text, length, position);
    if (!keyEnd) {
        return fail();
    }
    const std::string_view key(text + position + 1, *keyEnd - position - 2);
    position = SkipWhiteSpace(text, length, *keyEnd);
    if (position >= length || text[position] != ':') {
        return fail();
    }
    position = SkipWhiteSpace(text, length, position + 1);
    const std::size_t valueStart = position;
    const auto valueEnd = SkipValue(text, length, position);
    if (!valueEnd) {
        return fail();
    }
    cursor.afterComma = false;
    position = SkipWhiteSpace(text, length, *valueEnd);
    if (position < length && text[position] == ',') {
        ++position;
        if (OnlyEndFollows(cursor, position, '}')) {
            return fail();
        }
        cursor.afterComma = true;
    } else if (position < length && IsClosingAt(cursor, position, '}')) {
        cursor.finished = true;
    } else {
        return fail();
    }
    cursor.position = position;
    return JsonMember{key, std::string_view(text + valueStart, *valueEnd - valueStart)};
}

std::optional<std::string_view> JsonFindMember(std::string_view objectText, std::string_view key) noexcept {
    const std::string_view object = Trim(objectText);
    if (object.size() < 3 || object.front() != '{' || object.back() != '}') {
        return std::nullopt;
    }
    const char* text = object.data();
    const std::size_t length = object.size();
    std::size_t position = 1;
    while (true) {
        position = SkipWhiteSpace(text, length, position);
        if (position >= length || text[position] != '"') {
            return std::nullopt;  // the closing brace, or anything that is not a key
        }
        const auto keyEnd = SkipString(text, length, position);
        if (!keyEnd) {
            return std::nullopt;
        }
        const std::string_view memberKey(text + position + 1, *keyEnd - position - 2);
        position = SkipWhiteSpace(text, length, *keyEnd);
        if (position + 1 >= length || text[position] != ':') {
            return std::nullopt;
        }
        position = SkipWhiteSpace(text, length, position + 1);
        const auto valueEnd = SkipValue(text, length, position);
        if (!valueEnd) {
            return std::nullopt;
        }
        if (memberKey == key) {
            return std::string_view(text + position, *valueEnd - position);
        }
        position = SkipWhiteSpace(text, length, *valueEnd);
        if (position >= length || text[position] != ',') {
            return std::nullopt;
        }
        ++position;
        const std::size_t next = SkipWhiteSpace(text, length, position);
        if (next >= length || text[next] == '}') {
            return std::nullopt;
        }
    }
}

std::optional<std::string_view> JsonReadString(std::string_view text) noexcept {
    const auto content = StringContent(Trim(text));
    if (!content) {
        return std::nullopt;
    }
    for (const char byte : *content) {
        // An inner quote can only be the end of the string plus trailing junk.
        if (byte == '\\' || byte == '"' || static_cast<unsigned char>(byte) < 0x20) {
            return std::nullopt;
        }
    }
    return content;
}

std::optional<double> JsonReadDouble(std::string_view text) noexcept {
    const std::string_view number = Trim(text);
    if (!IsJsonNumber(number)) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> JsonReadUnsigned(std::string_view text) noexcept {
    const std::string_view digits = Trim(text);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char byte : digits) {
        if (!IsDigit(byte)) {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(byte - '0');
        if (value > 1844674407370955161ull || (value == 1844674407370955161ull && digit > 5)) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::string_view> JsonMemberString(std::string_view objectText, std::string_view key) noexcept {
    const auto value = JsonFindMember(objectText, key);
    return value ? StringContent(*value) : std::nullopt;
}

std::optional<double> JsonMemberDouble(std::string_view objectText, std::string_view key) noexcept {
    const auto value = JsonFindMember(objectText, key);
    return value ? JsonReadDouble(*value) : std::nullopt;
}

std::optional<std::uint64_t> JsonMemberUnsigned(std::string_view objectText, std::string_view key) noexcept {
    const auto value = JsonFindMember(objectText, key);
    return value ? JsonReadUnsigned(*value) : std::nullopt;
}

bool IsJsonNumber(std::string_view text) noexcept {
    std::size_t position = 0;
    const std::size_t length = text.size();
    const auto digitsFrom = [&](std::size_t from) {
        std::size_t at = from;
        while (at < length && IsDigit(text[at])) {
            ++at;
        }
        return at;
    };
    if (position < length && text[position] == '-') {
        ++position;
    }
    if (position >= length) {
        return false;
    }
    if (text[position] == '0') {
        ++position;
    } else if (text[position] >= '1' && text[position] <= '9') {
        position = digitsFrom(position + 1);
    } else {
        return false;
    }
    if (position < length && text[position] == '.') {
        const std::size_t end = digitsFrom(position + 1);
        if (end == position + 1) {
            return false;
        }
        position = end;
    }
    if (position < length && (text[position] == 'e' || text[position] == 'E')) {
        ++position;
        if (position < length && (text[position] == '+' || text[position] == '-')) {
            ++position;
        }
        const std::size_t end = digitsFrom(position);
        if (end == position) {
            return false;
        }
        position = end;
    }
    return position == length;
}

}  // namespace vantora::broker
