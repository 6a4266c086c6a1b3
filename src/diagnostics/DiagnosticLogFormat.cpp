/*
 * Builds the diagnostic log's text. snprintf formats timestamps, day stamps and file names, and
 * each result is kept only when its length fits a fixed range. A log line is the timestamp, the
 * level name, then quoted name="value" fields, and it ends in a line feed. A directory entry can
 * also be tested for being a log file of a given day. FormatLogLine begins with
 * FormatLogTimestamp, which replaces out, so each line starts fresh.
 */
#include "diagnostics/DiagnosticLogFormat.h"

#include <cstdio>

namespace vantora::diagnostics {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void AppendField(std::string_view name, std::string_view value, std::string& out) {
    // An empty value writes nothing, not even its name, so an absent field leaves no trace in the
    // line.
    if (value.empty())
        return;
    out += ' ';
    out += name;
    out += "=\"";
    AppendLogValue(value, out);
    out += '"';
}

// Replaces out with the formatted fields when the result is minLength to maxLength characters long.
template <typename... Fields>
bool FormatSized(std::string& out, int minLength, int maxLength, const char* format, Fields... fields) {
    // snprintf returns the untruncated length, so a result too long for this buffer also exceeds
    // every maxLength used here and is refused rather than cut short.
    char text[128];
    // Each field is cast to unsigned to match %u. A field wider than its width, such as year
    // 12345, lengthens the text to 24 characters, and FormatLogTimestamp refuses it.
    const int length = std::snprintf(text, sizeof text, format, static_cast<unsigned>(fields)...);
    if (length < minLength || length > maxLength)
        return false;
    out.assign(text, static_cast<std::size_t>(length));
    return true;
}

}  // namespace

bool FormatLogTimestamp(const LocalDateTime& time, std::string& out) {
    return FormatSized(out, 23, 23, "%04u-%02u-%02u %02u:%02u:%02u.%03u", time.year, time.month, time.day, time.hour,
                       time.minute, time.second, time.milliseconds);
}

bool FormatLogDay(const LocalDateTime& time, std::string& out) {
    return FormatSized(out, 10, 10, "%04u-%02u-%02u", time.year, time.month, time.day);
}

bool FormatLogFileName(const LocalDateTime& time, std::string& out) {
    // With every field at its width, the name is 14 + 10 + 1 + 8 + 4 = 37 characters. The range up
    // to 47 also accepts fields that run past their widths.
    return FormatSized(out, 1, 47, "VantoraTicker_%04u-%02u-%02u_%02u-%02u-%02u.log", time.year, time.month, time.day,
                       time.hour, time.minute, time.second);
}

std::string_view LogLevelName(DiagnosticLevel level) {
    switch (level) {
    case DiagnosticLevel::Info:
        return "INFO";
    case DiagnosticLevel::Warning:
        return "WARNING";
    // Any value other than Info or Warning, including one outside the enum, is named ERROR.
    default:
        return "ERROR";
    }
}

void AppendLogValue(std::string_view value, std::string& out) {
    // Bytes past MaxLogValueBytes are dropped, so a 5000-byte value contributes 2048 characters.
    const std::size_t count = value.size() < MaxLogValueBytes ? value.size() : MaxLogValueBytes;
    for (std::size_t index = 0; index < count; ++index) {
        const auto byte = static_cast<unsigned char>(value[index]);
        // Tab, CR, LF and the other bytes below 0x20, along with DEL, become spaces. Bytes of 0x80
        // and above pass through unchanged.
        if (byte < 0x20 || byte == 0x7F) {
            out += ' ';
        } else if (byte == '"') {
            out += '\'';
        } else {
            out += static_cast<char>(byte);
        }
    }
}

bool FormatLogLine(const LocalDateTime& time, const DiagnosticEntry& entry, std::string& out) {
    if (!FormatLogTimestamp(time, out))
        return false;
    out += " level=";
    out += LogLevelName(entry.level);
    AppendField("component", entry.component, out);
    AppendField("stage", entry.stage, out);
    AppendField("feed", entry.feed, out);
    AppendField("symbol", entry.symbol, out);
    AppendField("message", entry.message, out);
    out += '\n';
    return true;
}

bool IsSameDayLogFileName(std::string_view name, std::string_view day) {
    // Prefix, day, "_", then exactly "HH-MM-SS.log" with any digits.
    const std::size_t prefixLength = LogFileNamePrefix.size() + day.size() + 1;
    if (name.size() != prefixLength + 12)
        return false;
    if (name.substr(0, LogFileNamePrefix.size()) != LogFileNamePrefix)
        return false;
    if (name.substr(LogFileNamePrefix.size(), day.size()) != day)
        return false;
    if (name[prefixLength - 1] != '_')
        return false;
    // The length check above guarantees that time holds exactly 12 characters, so indexes 0 to 7
    // and the ".log" tail are all in range.
    const std::string_view time = name.substr(prefixLength);
    return IsDigit(time[0]) && IsDigit(time[1]) && time[2] == '-' && IsDigit(time[3]) && IsDigit(time[4]) &&
           time[5] == '-' && IsDigit(time[6]) && IsDigit(time[7]) && time.substr(8) == ".log";
}

}  // namespace vantora::diagnostics
