#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/AuthorizationCallback.h"
#include "broker/SensitiveString.h"

inline constexpr std::string_view CallbackUrlPrefix = "vantora://oauth/schwab";
// Lengths are counted in UTF-16 code units, as the browser hand-off counts them.
inline constexpr std::size_t MaxCallbackUrlUnits = 16384;

enum class CallbackUrlStatus : std::uint8_t { Valid = 0, QueryInvalid = 2, TooLong = 3, NotCallbackUrl = 4 };

enum class CallbackUrlBuildStatus : std::uint8_t { Built = 0, UnknownProvider = 1, QueryInvalid = 2, TooLong = 3 };

// UTF-16 code units of UTF-8 text; a malformed byte counts as one unit.
std::size_t CountUtf16Units(std::string_view text);

// '?' followed by at least one character of the URI query set; percent escapes may not name control bytes.
bool ValidateCallbackQuery(std::string_view query);

// Fills callback only when the result is Valid.
CallbackUrlStatus ValidateCallbackUrl(std::string_view url, AuthorizationCallback& callback);

// The previous content of url is wiped; url is changed only when the result is Built.
CallbackUrlBuildStatus BuildCallbackUrl(std::uint8_t provider, std::string_view query,
                                        vantora::broker::sensitive::SensitiveString& url);
