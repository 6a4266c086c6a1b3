// Index of this file
// - Byte classes and white space
// - Strings: plain runs sixteen or eight bytes at a time, escapes
// - Nested values: block classification, the bracket stack, the walk without recursion
// - Cursors over arrays and objects
// - Member look-up and typed reads

#include "broker/JsonReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Byte classes looked up in the hot loops, so plain bytes cost one load and one test.
enum ByteClass : unsigned char {
    StringPlain = 1,  // may appear unescaped inside a string
    ScalarPlain = 4,  // continues a scalar
};

constexpr std::array<unsigned char, 256> MakeByteClasses() {
    std::array<unsigned char, 256> classes{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        unsigned char value = 0;
        if (byte >= 0x20 && c != '"' && c != '\\') {
            value |= StringPlain;
        }
        if (!IsWhiteSpace(c) && c != ',' && c != '}' && c != ']') {
            value |= ScalarPlain;
        }
        classes[byte] = value;
    }
    return classes;
}

constexpr std::array<unsigned char, 256> ByteClasses = MakeByteClasses();

bool Is(char byte, ByteClass byteClass) {
    return (ByteClasses[static_cast<unsigned char>(byte)] & byteClass) != 0;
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

// The first position at or after position whose byte may not appear unescaped in a string:
// a quote, a backslash or a control byte. Sixteen or eight bytes at a time.
std::size_t SkipStringPlain(const char* text, std::size_t length, std::size_t position) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (position + 16 <= length) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + position));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                          _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) {
            return position + static_cast<std::size_t>(std::countr_zero(mask));
        }
        position += 16;
    }
    while (position < length && Is(text[position], StringPlain)) {
        ++position;
    }
    return position;
#else
    constexpr std::uint64_t Ones = 0x0101010101010101ull;
    constexpr std::uint64_t HighBits = 0x8080808080808080ull;
    while (std::endian::native == std::endian::little && position + 8 <= length) {
        std::uint64_t word;
        std::memcpy(&word, text + position, sizeof word);
        const std::uint64_t quote = word ^ (Ones * '"');
        const std::uint64_t backslash = word ^ (Ones * '\\');
        // Each term flags its lowest matching byte exactly; higher flags may be spurious, so only the lowest is used.
        const std::uint64_t flagged =
            (((quote - Ones) & ~quote) | ((backslash - Ones) & ~backslash) | ((word - Ones * 0x20) & ~word)) & HighBits;
        if (flagged != 0) {
            return position + static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
        }
        position += 8;
    }
    while (position < length && Is(text[position], StringPlain)) {
        ++position;
    }
    return position;
#endif
}

// position is at the opening quote; gives the position after the closing quote.
std::optional<std::size_t> SkipString(const char* text, std::size_t length, std::size_t position) {
    ++position;
    while (true) {
        position = SkipStringPlain(text, length, position);
        if (position >= length) {
            return std::nullopt;
        }
        const char byte = text[position];
        if (byte == '"') {
            return position + 1;
        }
        if (byte != '\\') {
            return std::nullopt;  // a control byte
        }
        position += 2;
    }
}

// Bytes classified at once by a nested walk: small enough that the short arrays and objects of
// stream events do not pay for bytes beyond them.
constexpr std::size_t BlockBytes = 16;

// Bit i of each mask describes byte i of up to BlockBytes bytes.
struct BlockMasks {
    std::uint64_t quotes = 0;
    std::uint64_t backslashes = 0;
    std::uint64_t brackets = 0;
    std::uint64_t controls = 0;
};

#if defined(__SSE2__)
BlockMasks ClassifyFullBlock(const char* text) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i caseBit = _mm_set1_epi8(0x20);  // folds "[" onto "{" and "]" onto "}"
    const __m128i openBrace = _mm_set1_epi8('{');
    const __m128i closeBrace = _mm_set1_epi8('}');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    const auto bits = [](__m128i hits, std::size_t at) {
        return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hits))) << at;
    };
    BlockMasks masks;
    for (std::size_t offset = 0; offset < BlockBytes; offset += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + offset));
        const __m128i folded = _mm_or_si128(bytes, caseBit);
        masks.quotes |= bits(_mm_cmpeq_epi8(bytes, quote), offset);
        masks.backslashes |= bits(_mm_cmpeq_epi8(bytes, backslash), offset);
        masks.brackets |=
            bits(_mm_or_si128(_mm_cmpeq_epi8(folded, openBrace), _mm_cmpeq_epi8(folded, closeBrace)), offset);
        masks.controls |= bits(_mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl), offset);
    }
    return masks;
}

BlockMasks ClassifyBlock(const char* text, std::size_t count) {
    if (count == BlockBytes) {
        return ClassifyFullBlock(text);
    }
    // A short last block is classified from a padded copy, never by reading past the text.
    alignas(16) char padded[BlockBytes] = {};
    std::memcpy(padded, text, count);
    BlockMasks masks = ClassifyFullBlock(padded);
    masks.controls &= (std::uint64_t{1} << count) - 1;  // the zero padding
    return masks;
}
#else
BlockMasks ClassifyBlock(const char* text, std::size_t count) {
    BlockMasks masks;
    for (std::size_t offset = 0; offset < count; ++offset) {
        const char byte = text[offset];
        const std::uint64_t bit = std::uint64_t{1} << offset;
        if (byte == '"') {
            masks.quotes |= bit;
        } else if (byte == '\\') {
            masks.backslashes |= bit;
        } else if (byte == '[' || byte == ']' || byte == '{' || byte == '}') {
            masks.brackets |= bit;
        } else if (static_cast<unsigned char>(byte) < 0x20) {
            masks.controls |= bit;
        }
    }
    return masks;
}
#endif

// Bit i becomes the parity of the set bits 0 to i.
std::uint64_t PrefixXor(std::uint64_t bits) {
    for (unsigned shift = 1; shift < BlockBytes; shift *= 2) {
        bits ^= bits << shift;
    }
    return bits;
}

// Follows the brackets of a nested walk; false once the value is malformed or nests too deep.
class BracketStack {
public:
    // True when byte closes the outermost bracket.
    bool Step(char byte, bool& failed) {
        if (byte == '[' || byte == '{') {
            if (depth_ == MaxNestingDepth) {
                failed = true;
                return false;
            }
            closers_[depth_++] = byte == '[' ? ']' : '}';
            return false;
        }
        if (depth_ == 0 || closers_[--depth_] != byte) {
            failed = true;
            return false;
        }
        return depth_ == 0;
    }

private:
    char closers_[MaxNestingDepth];
    std::size_t depth_ = 0;
};

// Walks a bracketed value without recursion, so no input can exhaust the stack. The bytes are
// classified a block at a time; in blocks without backslashes the string extents follow from the quotes
// alone, so only the brackets outside strings are visited one by one.
std::optional<std::size_t> SkipNested(const char* text, std::size_t length, std::size_t position) {
    BracketStack brackets;
    bool failed = false;
    bool inString = false;
    std::size_t resumeAt = position;  // past an escaped byte
    for (std::size_t block = position; block < length; block += BlockBytes) {
        const std::size_t count = std::min(BlockBytes, length - block);
        const BlockMasks masks = ClassifyBlock(text + block, count);
        if (masks.backslashes == 0 && resumeAt <= block) {
            // Set from each opening quote up to the byte before its closing quote.
            const std::uint64_t inside = PrefixXor(masks.quotes) ^ (inString ? ~std::uint64_t{0} : 0);
            const std::uint64_t badControls = masks.controls & inside;
            const int firstBadControl = badControls != 0 ? std::countr_zero(badControls) : 64;
            for (std::uint64_t visit = masks.brackets & ~inside; visit != 0; visit &= visit - 1) {
                const int bit = std::countr_zero(visit);
                if (bit > firstBadControl) {
                    return std::nullopt;
                }
                if (brackets.Step(text[block + static_cast<std::size_t>(bit)], failed)) {
                    return block + static_cast<std::size_t>(bit) + 1;
                }
                if (failed) {
                    return std::nullopt;
                }
            }
            if (badControls != 0) {
                return std::nullopt;
            }
            inString = ((inside >> (count - 1)) & 1) != 0;
            continue;
        }
        for (std::uint64_t visit = masks.quotes | masks.backslashes | masks.brackets | masks.controls; visit != 0;
             visit &= visit - 1) {
            const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(visit));
            if (at < resumeAt) {
                continue;
            }
            const char byte = text[at];
            if (inString) {
                if (byte == '"') {
                    inString = false;
                } else if (byte == '\\') {
                    resumeAt = at + 2;
                } else if (static_cast<unsigned char>(byte) < 0x20) {
                    return std::nullopt;
                }
                continue;
            }
            if (byte == '"') {
                inString = true;
            } else if (byte == '[' || byte == ']' || byte == '{' || byte == '}') {
                if (brackets.Step(byte, failed)) {
                    return at + 1;
                }
                if (failed) {
                    return std::nullopt;
                }
            }
            // control bytes and backslashes outside strings are not checked here
        }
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
    while (position < length && Is(text[position], ScalarPlain)) {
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
    // The object walk decides where the object ends, so a member is found only in an object the cursor
    // accepts as a whole.
    JsonCursor cursor = JsonBeginObject(objectText);
    std::optional<std::string_view> found;
    while (const auto member = JsonNextMember(cursor)) {
        if (!found && member->key == key) {
            found = member->value;
        }
    }
    if (!JsonCursorValid(cursor)) {
        return std::nullopt;
    }
    return found;
}

std::optional<std::string_view> JsonReadString(std::string_view text) noexcept {
    const auto content = StringContent(Trim(text));
    if (!content) {
        return std::nullopt;
    }
    // An inner quote can only be the end of the string plus trailing junk.
    if (SkipStringPlain(content->data(), content->size(), 0) != content->size()) {
        return std::nullopt;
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
