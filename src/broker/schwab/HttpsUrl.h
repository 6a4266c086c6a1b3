#pragma once

#include <cstdint>
#include <string_view>

namespace vantora::broker {

// Views into the parsed text.
struct HttpsUrlParts {
    std::string_view host;  // a bracketed host keeps its brackets
    std::string_view path;  // from the first "/" after the authority; empty when there is none
    std::uint16_t port = 443;
};

// A strict https URL: no user information, no query, no fragment, printable ASCII host and path, a
// port of 1-65535. The output is written only on success.
bool ParseHttpsUrl(std::string_view text, HttpsUrlParts& parts) noexcept;

// Whether two redirect URIs name the same endpoint: equal ports (443 when none), hosts equal apart from
// letter case, and paths equal once escapes of unreserved bytes are decoded (an empty path is "/").
bool SameCallbackUrl(std::string_view a, std::string_view b) noexcept;

}  // namespace vantora::broker
