#pragma once

#include <string>
#include <string_view>

#include "broker/SensitiveString.h"

namespace vantora::broker {

// A-Z, a-z, 0-9, "-", ".", "_" and "~" (RFC 3986).
bool IsUnreserved(unsigned char byte) noexcept;

// RFC 3986 unreserved bytes stay; every other byte becomes %XX (upper-case hex).
void AppendPercentEncoded(std::string_view bytes, std::string& out);
void AppendPercentEncoded(std::string_view bytes, sensitive::SensitiveString& out);

// The value of one hex digit of a "%XX" escape, either case; -1 for any other byte.
int EscapeDigitValue(char digit) noexcept;

// Escapes bytes for use inside a JSON string literal (no quotes added); UTF-8 passes unchanged.
void AppendJsonEscaped(std::string_view bytes, std::string& out);
void AppendJsonEscaped(std::string_view bytes, sensitive::SensitiveString& out);

// The 64 digits of a Base64 alphabet (RFC 4648) and whether its output is padded with "=".
struct Base64Alphabet {
    std::string_view digits;
    bool padded = true;
};
inline constexpr Base64Alphabet StandardBase64{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                                               true};
inline constexpr Base64Alphabet UrlSafeBase64{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                                              false};

// Replaces out with the Base64 of bytes in the given alphabet. False, with out wiped and empty,
// when the output would not fit or could not be allocated.
bool EncodeBase64(std::string_view bytes, sensitive::SensitiveString& out,
                  const Base64Alphabet& alphabet = StandardBase64) noexcept;

}  // namespace vantora::broker
