/*
 * Tokenizes the settings text and supplies the write-side helpers that match it.
 * SettingsTokenReader moves a cursor, position_, through text_. Each read skips whitespace,
 * newlines included, then takes one word and checks it. A failed read does not move the cursor
 * back. LinesFitWithin limits line length before any parsing, and AppendQuoted produces the
 * quoting that String reads back.
 */
#include "app/SettingsTokens.h"

#include <charconv>
#include <limits>

namespace {

// The same six characters that isspace accepts in the C locale, without depending on the current
// locale.
bool IsSpace(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r' || character == '\v' ||
           character == '\f';
}

// An empty word is rejected, and so is any sign character.
bool IsAllDigits(std::string_view word) {
    if (word.empty()) {
        return false;
    }
    for (const char character : word) {
        if (character < '0' || character > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

void SettingsTokenReader::SkipSpace() {
    while (position_ < text_.size() && IsSpace(text_[position_])) {
        ++position_;
    }
}

// At the end of the text, returns an empty view and false.
bool SettingsTokenReader::NextWord(std::string_view& word) {
    SkipSpace();
    const std::size_t start = position_;
    while (position_ < text_.size() && !IsSpace(text_[position_])) {
        ++position_;
    }
    word = text_.substr(start, position_ - start);
    return !word.empty();
}

bool SettingsTokenReader::Keyword(std::string_view keyword) {
    std::string_view word;
    return NextWord(word) && word == keyword;
}

// from_chars reports values above 64 bits as an error, and maximum narrows the range further. For
// example, "4294967296" with the 32-bit maximum fails the parsed > maximum test.
bool SettingsTokenReader::Unsigned(std::uint64_t maximum, std::uint64_t& value) {
    std::string_view word;
    if (!NextWord(word) || !IsAllDigits(word)) {
        return false;
    }
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), parsed);
    if (error != std::errc{} || end != word.data() + word.size() || parsed > maximum) {
        return false;
    }
    value = parsed;
    return true;
}

bool SettingsTokenReader::Unsigned32(std::uint32_t& value) {
    std::uint64_t parsed = 0;
    if (!Unsigned(std::numeric_limits<std::uint32_t>::max(), parsed)) {
        return false;
    }
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

bool SettingsTokenReader::Signed32(std::int32_t& value) {
    std::string_view word;
    // A lone "-" leaves an empty remainder and is rejected, as is "--1". "-2147483648" parses,
    // while "2147483648" fails in from_chars as out of range.
    if (!NextWord(word) || !IsAllDigits(word.front() == '-' ? word.substr(1) : word)) {
        return false;
    }
    std::int32_t parsed = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), parsed);
    if (error != std::errc{} || end != word.data() + word.size()) {
        return false;
    }
    value = parsed;
    return true;
}

bool SettingsTokenReader::Signed32In(std::int32_t minimum, std::int32_t maximum, std::int32_t& value) {
    std::int32_t parsed = 0;
    if (!Signed32(parsed) || parsed < minimum || parsed > maximum) {
        return false;
    }
    value = parsed;
    return true;
}

bool SettingsTokenReader::Flag(bool& value) {
    std::string_view word;
    if (!NextWord(word) || (word != "0" && word != "1")) {
        return false;
    }
    value = word == "1";
    return true;
}

// An unquoted token is taken as it is, up to the next whitespace. A quoted one may contain spaces
// and escapes. Empty remaining input gives false, while "" gives an empty string.
bool SettingsTokenReader::String(std::string& value) {
    SkipSpace();
    if (position_ >= text_.size()) {
        return false;
    }
    if (text_[position_] != '"') {
        std::string_view word;
        NextWord(word);
        value.assign(word);
        return true;
    }
    std::string parsed;
    ++position_;
    while (position_ < text_.size()) {
        char character = text_[position_++];
        if (character == '"') {
            // A closing quote ends the token; anything glued to it would be a different file.
            if (position_ < text_.size() && !IsSpace(text_[position_])) {
                return false;
            }
            value = std::move(parsed);
            return true;
        }
        // A backslash takes the next character literally, so a\"b reads as a"b. A backslash at the
        // very end of the text fails.
        if (character == '\\') {
            if (position_ >= text_.size()) {
                return false;
            }
            character = text_[position_++];
        }
        parsed.push_back(character);
    }
    return false;  // cut off before the closing quote
}

// Consumes trailing whitespace, so a final newline still counts as the end.
bool SettingsTokenReader::AtEnd() {
    SkipSpace();
    return position_ == text_.size();
}

// Counts each line's bytes without the '\n'; a '\r' is counted. With a limit of 2, "ab\ncde" fails
// on its 3-byte second line. Empty text is a single empty line and passes.
bool LinesFitWithin(std::string_view text, std::size_t maxLineBytes) {
    std::size_t lineStart = 0;
    while (lineStart <= text.size()) {
        const std::size_t lineEnd = text.find('\n', lineStart);
        const std::size_t end = lineEnd == std::string_view::npos ? text.size() : lineEnd;
        if (end - lineStart > maxLineBytes) {
            return false;
        }
        if (lineEnd == std::string_view::npos) {
            break;
        }
        lineStart = lineEnd + 1;
    }
    return true;
}

// Escapes only quotes and backslashes, so a"b becomes "a\"b".
void AppendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char character : text) {
        if (character == '"' || character == '\\') {
            out.push_back('\\');
        }
        out.push_back(character);
    }
    out.push_back('"');
}
