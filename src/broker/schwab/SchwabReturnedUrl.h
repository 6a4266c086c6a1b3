#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "broker/SensitiveString.h"

namespace vantora::broker {

inline constexpr std::size_t ReturnedUrlMaxBytes = 16384;
inline constexpr std::size_t QueryComponentMaxBytes = 8192;

enum class ReturnedUrlParseResult : std::uint8_t {
    Valid = 0,
    TooLong = 1,
    NotRegisteredCallback = 2,
    QueryMalformed = 3,
    StateMissing = 4,
    OutcomeMissing = 5,
    OutcomeConflicting = 6,
};

// The four query values the sign-in needs, decoded; absent ones are empty.
struct ReturnedUrlFields {
    sensitive::SensitiveString code;
    sensitive::SensitiveString state;
    sensitive::SensitiveString error;
    sensitive::SensitiveString errorDescription;

    void Wipe() noexcept {
        code.Reset();
        state.Reset();
        error.Reset();
        errorDescription.Reset();
    }
};

// Checks the browser's return against the registered callback and reads its query. fields is written
// only on Valid.
ReturnedUrlParseResult ParseReturnedUrl(std::string_view url, std::string_view registeredCallback,
                                        ReturnedUrlFields& fields);

// Form decoding of one key or value; control bytes, even escaped, are refused. value is replaced only
// on success.
bool DecodeQueryComponent(std::string_view text, sensitive::SensitiveString& value);

}  // namespace vantora::broker
