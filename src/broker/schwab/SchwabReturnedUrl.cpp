/*
 * Checks that a URL returned by a browser sign-in is the registered callback with a query, then
 * decodes the query into code, state, error and error description. ParseReturnedUrl splits the
 * query on '&' and '=' and passes each key and value through DecodeQueryComponent. StoreOnce keeps
 * each recognised key at most once, and unknown keys are decoded and then dropped. The outcome
 * rules are checked only after the whole query has been read, and fields is touched only when all
 * of them pass.
 */
#include "broker/schwab/SchwabReturnedUrl.h"

#include <optional>

#include "broker/TextEncoders.h"
#include "broker/schwab/HttpsUrl.h"
#include "broker/schwab/SchwabCredentials.h"

namespace vantora::broker {
namespace {

// Stores a value for a key that may appear once; an empty value is allowed only where noted.
bool StoreOnce(std::optional<sensitive::SensitiveString>& slot, sensitive::SensitiveString& value, bool allowEmpty,
               std::size_t maxBytes = QueryComponentMaxBytes) {
    // A key seen a second time is refused rather than overwritten, so "state=a&state=b" makes the
    // whole query malformed. value is moved from only on success.
    if (slot.has_value() || (!allowEmpty && value.empty()) || value.size() > maxBytes)
        return false;
    slot.emplace(std::move(value));
    return true;
}

}  // namespace

bool DecodeQueryComponent(std::string_view text, sensitive::SensitiveString& value) {
    if (text.size() > QueryComponentMaxBytes)
        return false;
    sensitive::SensitiveString decoded;
    // Decoding only shrinks the text, so this reservation is never exceeded.
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        unsigned char byte = static_cast<unsigned char>(text[index]);
        if (byte == '%') {
            // An escape needs two more bytes: for "a%2", index 1 leaves 3 - 1 = 2, and the text is
            // refused.
            if (text.size() - index < 3)
                return false;
            const int high = EscapeDigitValue(text[index + 1]);
            const int low = EscapeDigitValue(text[index + 2]);
            if (high < 0 || low < 0)
                return false;
            // Two hex digits give one byte, e.g. "%41" gives 4 * 16 + 1 = 65. The control check
            // below runs on the decoded byte, so an escaped control byte is refused too.
            byte = static_cast<unsigned char>(high * 16 + low);
            index += 2;
        } else if (byte == '+') {
            byte = ' ';
        }
        if (byte < 32 || byte == 127)
            return false;
        decoded.push_back(static_cast<char>(byte));
    }
    value = std::move(decoded);
    return true;
}

ReturnedUrlParseResult ParseReturnedUrl(std::string_view url, std::string_view registeredCallback,
                                        ReturnedUrlFields& fields) {
    if (url.size() > ReturnedUrlMaxBytes)
        return ReturnedUrlParseResult::TooLong;
    if (!IsValidCallbackUrl(registeredCallback) || url.empty() || url.find('#') != std::string_view::npos)
        return ReturnedUrlParseResult::NotRegisteredCallback;
    const std::size_t mark = url.find('?');
    // A URL with no '?', with '?' first, or with nothing after it has no query to read, so it
    // counts as not the callback.
    if (mark == std::string_view::npos || mark == 0 || mark + 1 == url.size() ||
        !SameCallbackUrl(registeredCallback, url.substr(0, mark))) {
        return ReturnedUrlParseResult::NotRegisteredCallback;
    }
    std::optional<sensitive::SensitiveString> code, state, error, description;
    std::string_view query = url.substr(mark + 1);
    while (true) {
        const std::size_t end = query.find('&');
        const std::string_view part = query.substr(0, end);
        const std::size_t equals = part.find('=');
        // Empty parts, such as in "a=1&&b=2" or after a trailing '&', are refused, as are parts
        // without '=' and parts with an empty key.
        if (part.empty() || equals == std::string_view::npos || equals == 0)
            return ReturnedUrlParseResult::QueryMalformed;
        sensitive::SensitiveString key, value;
        if (!DecodeQueryComponent(part.substr(0, equals), key) || !DecodeQueryComponent(part.substr(equals + 1), value))
            return ReturnedUrlParseResult::QueryMalformed;
        bool stored = true;
        // Keys are compared after decoding, and only error_description may be empty.
        if (key == "code")
            stored = StoreOnce(code, value, false);
        else if (key == "state")
            stored = StoreOnce(state, value, false);
        else if (key == "error")
            stored = StoreOnce(error, value, false);
        else if (key == "error_description")
            stored = StoreOnce(description, value, true);
        if (!stored)
            return ReturnedUrlParseResult::QueryMalformed;
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    // With the whole query read, state is required, exactly one of code and error must be present,
    // and a description is allowed only with an error.
    if (!state)
        return ReturnedUrlParseResult::StateMissing;
    if (code && error)
        return ReturnedUrlParseResult::OutcomeConflicting;
    if (!code && !error)
        return ReturnedUrlParseResult::OutcomeMissing;
    if (description && !error)
        return ReturnedUrlParseResult::OutcomeConflicting;
    // Clearing first leaves the fields not set below empty rather than holding a previous parse's
    // values.
    fields.Wipe();
    fields.state = std::move(*state);
    if (code)
        fields.code = std::move(*code);
    if (error)
        fields.error = std::move(*error);
    if (description)
        fields.errorDescription = std::move(*description);
    return ReturnedUrlParseResult::Valid;
}

}  // namespace vantora::broker
