#pragma once

#include <string>
#include <string_view>

namespace vantora::test {

// The raw value of key in "a=1&b=2" (a query or a form body); empty when absent.
inline std::string ParameterValue(std::string_view parameters, std::string_view key) {
    while (!parameters.empty()) {
        const auto end = parameters.find('&');
        const std::string_view pair = parameters.substr(0, end);
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == key) {
            return std::string(pair.substr(equals + 1));
        }
        parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
    }
    return {};
}

// The raw value of a query parameter of a request target.
inline std::string QueryValue(std::string_view target, std::string_view key) {
    const auto query = target.find('?');
    return query == std::string_view::npos ? std::string() : ParameterValue(target.substr(query + 1), key);
}

// %XX decoded and, as in form bodies, "+" read as a space; a broken escape stays as it is.
inline std::string PercentDecoded(std::string_view text) {
    const auto hex = [](char digit) -> int {
        if (digit >= '0' && digit <= '9') {
            return digit - '0';
        }
        if (digit >= 'A' && digit <= 'F') {
            return digit - 'A' + 10;
        }
        if (digit >= 'a' && digit <= 'f') {
            return digit - 'a' + 10;
        }
        return -1;
    };
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size() && hex(text[index + 1]) >= 0 && hex(text[index + 2]) >= 0) {
            decoded += static_cast<char>(hex(text[index + 1]) * 16 + hex(text[index + 2]));
            index += 2;
        } else {
            decoded += text[index] == '+' ? ' ' : text[index];
        }
    }
    return decoded;
}

}  // namespace vantora::test
