/*
 * Checks and builds the custom-scheme URL that carries a sign-in answer back into the program: a
 * fixed prefix, then a '?' query limited to URI query characters and printable percent escapes.
 * Length in UTF-16 units is checked before the content, accepted or built text is held only in
 * SensitiveString, and allocation failures come back as TooLong rather than as exceptions.
 */
#include "auth/CallbackUrl.h"

#include <new>
#include <utility>

#include "broker/TextEncoders.h"

namespace {

using vantora::broker::sensitive::SensitiveString;

bool IsAlphaNumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsPlainQueryCharacter(char c) {
    return IsAlphaNumeric(c) || std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

}  // namespace

std::size_t CountUtf16Units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only lead and single bytes are counted: "é" (C3 A9) is one unit, and a four-byte
        // character such as F0 9F 98 80 gets its second unit below.
        if ((byte & 0xC0) != 0x80)
            ++units;  // continuation bytes belong to the character before them
        if (byte >= 0xF0 && byte <= 0xF7)
            ++units;  // beyond the basic plane: a surrogate pair
    }
    return units;
}

bool ValidateCallbackQuery(std::string_view query) {
    if (query.size() < 2 || query[0] != '?')
        return false;
    for (std::size_t index = 1; index < query.size(); ++index) {
        const char c = query[index];
        if (IsPlainQueryCharacter(c))
            continue;
        // '%' is the only other byte allowed and needs two more bytes after it; for "?a%41" at
        // index 2, 5 - 2 = 3 is just enough.
        if (c != '%' || query.size() - index < 3)
            return false;  // an escape needs two hex digits
        const int high = vantora::broker::EscapeDigitValue(query[index + 1]);
        const int low = vantora::broker::EscapeDigitValue(query[index + 2]);
        if (high < 0 || low < 0)
            return false;
        const int value = high * 16 + low;
        // Escapes naming control bytes are refused, while %80 to %FF pass.
        if (value < 0x20 || value == 0x7F)
            return false;
        index += 2;
    }
    return true;
}

CallbackUrlStatus ValidateCallbackUrl(std::string_view url, AuthorizationCallback& callback) {
    if (CountUtf16Units(url) > MaxCallbackUrlUnits)
        return CallbackUrlStatus::TooLong;
    // The prefix must match exactly, case included, and the query must follow it directly, so any
    // further path fails the '?' check.
    if (url.substr(0, CallbackUrlPrefix.size()) != CallbackUrlPrefix)
        return CallbackUrlStatus::NotCallbackUrl;
    const std::string_view query = url.substr(CallbackUrlPrefix.size());
    if (!ValidateCallbackQuery(query))
        return CallbackUrlStatus::QueryInvalid;
    try {
        SensitiveString copy(query);
        callback.query = std::move(copy);
        callback.provider = AuthorizationCallback::SchwabProvider;
    } catch (const std::bad_alloc&) {
        return CallbackUrlStatus::TooLong;
    }
    return CallbackUrlStatus::Valid;
}

CallbackUrlBuildStatus BuildCallbackUrl(std::uint8_t provider, std::string_view query, SensitiveString& url) {
    if (provider != AuthorizationCallback::SchwabProvider)
        return CallbackUrlBuildStatus::UnknownProvider;
    // Length is checked before content, so an overlong query reports TooLong even when it is also
    // invalid.
    if (CallbackUrlPrefix.size() + CountUtf16Units(query) > MaxCallbackUrlUnits)
        return CallbackUrlBuildStatus::TooLong;
    if (!ValidateCallbackQuery(query))
        return CallbackUrlBuildStatus::QueryInvalid;
    try {
        SensitiveString built;
        built.reserve(CallbackUrlPrefix.size() + query.size());
        built += CallbackUrlPrefix;
        built += query;
        url = std::move(built);  // wipes what url held before
    } catch (const std::bad_alloc&) {
        return CallbackUrlBuildStatus::TooLong;
    } catch (const std::length_error&) {
        return CallbackUrlBuildStatus::TooLong;
    }
    return CallbackUrlBuildStatus::Built;
}
