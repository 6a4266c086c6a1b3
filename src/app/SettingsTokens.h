#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Token level of the settings text: white-space separated words, decimal integers, flags and
// strings quoted with '"' and escaped with '\'.

class SettingsTokenReader {
public:
    explicit SettingsTokenReader(std::string_view text) : text_(text) {}

    // The next token equals the keyword exactly.
    bool Keyword(std::string_view keyword);
    bool Unsigned(std::uint64_t maximum, std::uint64_t& value);
    bool Unsigned32(std::uint32_t& value);
    bool Signed32(std::int32_t& value);
    // A signed 32-bit value within [minimum, maximum].
    bool Signed32In(std::int32_t minimum, std::int32_t maximum, std::int32_t& value);
    // Exactly 0 or 1.
    bool Flag(bool& value);
    // A quoted string, or a plain word when the token does not begin with '"'.
    bool String(std::string& value);
    // Nothing but white space remains.
    bool AtEnd();

private:
    bool NextWord(std::string_view& word);
    void SkipSpace();

    std::string_view text_;
    std::size_t position_ = 0;
};

// False when a line (without its line feed) is longer than maxLineBytes.
bool LinesFitWithin(std::string_view text, std::size_t maxLineBytes);

// Appends '"', the text with '"' and '\' escaped, and '"'.
void AppendQuoted(std::string& out, std::string_view text);
