#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "diagnostics/LocalClock.h"
#include "diagnostics/Sink.h"

namespace vantora::diagnostics {

inline constexpr std::size_t MaxLogValueBytes = 2048;
inline constexpr std::string_view LogFileNamePrefix = "VantoraTicker_";

// Each formatter replaces out and returns false when the result does not have its fixed shape.
bool FormatLogTimestamp(const LocalDateTime& time, std::string& out);  // 2026-03-09 07:05:59.123
bool FormatLogDay(const LocalDateTime& time, std::string& out);        // 2026-03-09
bool FormatLogFileName(const LocalDateTime& time, std::string& out);   // VantoraTicker_2026-03-09_07-05-59.log

std::string_view LogLevelName(DiagnosticLevel level);

// Appends at most MaxLogValueBytes of value; control bytes become spaces and double quotes apostrophes,
// so a value can never break its line or its quoting.
void AppendLogValue(std::string_view value, std::string& out);

// Replaces out with the entry's line, ending in a single line feed.
bool FormatLogLine(const LocalDateTime& time, const DiagnosticEntry& entry, std::string& out);

// Whether name is a log file of the given day ("YYYY-MM-DD"), as named by FormatLogFileName.
bool IsSameDayLogFileName(std::string_view name, std::string_view day);

}  // namespace vantora::diagnostics
