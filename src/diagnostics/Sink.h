#pragma once

#include <cstdint>
#include <string_view>

namespace vantora::diagnostics {

enum class DiagnosticLevel : std::int32_t { Info = 0, Warning = 1, Error = 2 };

// Views into the caller's storage, valid only during Write; empty means "no value".
struct DiagnosticEntry {
    DiagnosticLevel level = DiagnosticLevel::Info;
    std::string_view component;
    std::string_view stage;
    std::string_view feed;
    std::string_view symbol;
    std::string_view message;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void Write(const DiagnosticEntry& entry) noexcept = 0;
};

}  // namespace vantora::diagnostics
