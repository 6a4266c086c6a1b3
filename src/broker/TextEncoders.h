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

// Escapes bytes for use inside a JSON string literal (no quotes added); UTF-8 passes unchanged.
void AppendJsonEscaped(std::string_view bytes, std::string& out);
void AppendJsonEscaped(std::string_view bytes, sensitive::SensitiveString& out);

// Replaces out with the standard Base64 of bytes (with padding). False, with out wiped and
// empty, when the output would not fit or could not be allocated.
bool EncodeBase64(std::string_view bytes, sensitive::SensitiveString& out) noexcept;

}  // namespace vantora::broker
