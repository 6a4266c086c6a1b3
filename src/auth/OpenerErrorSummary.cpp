#include "auth/OpenerErrorSummary.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "broker/SensitiveString.h"
#include "broker/TextEncoders.h"
#include "broker/Utf8Text.h"

using vantora::broker::EscapeDigitValue;
using vantora::broker::sensitive::SensitiveString;

namespace {

bool IsSchemeByte(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '+' || byte == '-' || byte == '.';
}

bool IsQuote(char byte) {
    return byte == '\'' || byte == '"' || byte == '`';
}

// Any word with a parameter counts: a wrapper may have split the URL at its '?' or '&'.
bool HoldsUrl(std::string_view word) {
    return word.find("://") != std::string_view::npos || word.find('=') != std::string_view::npos;
}

// The word with its URL replaced from the scheme (or the word's first byte after its quotes) on; a closing
// quote that matches the opening one stays.
std::string RedactedWord(std::string_view word) {
    const std::size_t separator = word.find("://");
    std::size_t start = 0;
    if (separator != std::string_view::npos) {
        start = separator;
        while (start > 0 && IsSchemeByte(word[start - 1]))
            --start;
    } else {
        while (start < word.size() && IsQuote(word[start]))
            ++start;
    }
    std::string redacted(word.substr(0, start));
    redacted += "<URL>";
    if (start > 0 && IsQuote(word[start - 1]) && word.size() > start + 1 && word.back() == word[start - 1])
        redacted += word.back();
    return redacted;
}

// One line: valid UTF-8 (each ill-formed sequence becomes U+FFFD), control characters become spaces,
// blank runs fold into one space, URLs are replaced.
std::string CleanLine(std::string_view line) {
    std::string valid;
    vantora::broker::AssignValidUtf8(line, valid);
    std::string printable;
    printable.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size(); ++at) {
        const auto value = static_cast<unsigned char>(valid[at]);
        // C1 controls (U+0080 to U+009F) are two bytes, 0xC2 then 0x80 to 0x9F.
        const bool c1 = value == 0xC2 && at + 1 < valid.size() && static_cast<unsigned char>(valid[at + 1]) <= 0x9F;
        if (value < 0x20 || value == 0x7F || c1) {
            printable += ' ';
            at += c1 ? 1 : 0;
        } else {
            printable += valid[at];
        }
    }
    std::string cleaned;
    std::size_t at = 0;
    while (at < printable.size()) {
        if (printable[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(printable.find(' ', at), printable.size());
        const std::string_view word(printable.data() + at, end - at);
        if (!cleaned.empty())
            cleaned += ' ';
        if (HoldsUrl(word))
            cleaned += RedactedWord(word);
        else
            cleaned += word;
        at = end;
    }
    return cleaned;
}

bool IsBlank(unsigned char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// The value of the hex digits at text[at, at + count), or -1.
int HexValue(std::string_view text, std::size_t at, std::size_t count) {
    if (text.size() - at < count)
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const int digit = EscapeDigitValue(text[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The text as the leak check compares it: blanks dropped, then percent escapes and JSON escapes decoded
// once and escaped line breaks dropped, so a URL wrapped (an escape too), split into words or escaped reads
// as one run again.
void AppendNormalized(std::string_view given, SensitiveString& out) {
    SensitiveString joined;
    for (const char byte : given) {
        if (!IsBlank(static_cast<unsigned char>(byte)))
            joined.push_back(byte);
    }
    const std::string_view text = joined.view();
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '%') {
            const int value = HexValue(text, at + 1, 2);
            if (value >= 0) {
                byte = static_cast<unsigned char>(value);
                at += 2;
            }
        } else if (byte == '\\' && at + 1 < text.size()) {
            const char next = text[at + 1];
            if (next == 'u') {
                const int value = HexValue(text, at + 2, 4);
                if (value >= 0) {
                    byte = value < 0x80 ? static_cast<unsigned char>(value) : '?';
                    at += 5;
                }
            } else if (next == 'n' || next == 'r' || next == 't' || next == 'b' || next == 'f') {
                ++at;
                continue;
            } else if (next == '/' || next == '"' || next == '\'' || next == '\\') {
                byte = static_cast<unsigned char>(next);
                ++at;
            }
        }
        if (!IsBlank(byte))
            out.push_back(static_cast<char>(byte));
    }
}

// The secret query values of the URL (the client id and the state) as given and decoded; the callback
// address and the response type are public. Values shorter than a window cannot leak one.
std::vector<SensitiveString> QueryValues(std::string_view url) {
    std::vector<SensitiveString> values;
    const std::size_t mark = url.find('?');
    if (mark == std::string_view::npos)
        return values;
    std::string_view query = url.substr(mark + 1);
    while (!query.empty()) {
        const std::string_view part = query.substr(0, query.find('&'));
        query.remove_prefix(std::min(part.size() + 1, query.size()));
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = part.substr(0, equals);
        const std::string_view value = part.substr(equals + 1);
        if (name != "client_id" && name != "state")
            continue;
        if (value.size() < OpenerLeakWindowBytes)
            continue;
        values.emplace_back(value);
        SensitiveString decoded;
        AppendNormalized(value, decoded);
        if (decoded.view() != value && decoded.size() >= OpenerLeakWindowBytes)
            values.push_back(std::move(decoded));
    }
    return values;
}

// Whether the kept text, normalized, holds a window of one of the URL's query values.
bool HoldsPartOfQuery(std::string_view kept, std::string_view url) {
    const std::vector<SensitiveString> values = QueryValues(url);
    if (values.empty())
        return false;
    SensitiveString normalized;
    AppendNormalized(kept, normalized);
    const std::string_view text = normalized.view();
    std::unordered_set<std::string_view> windows;
    for (std::size_t at = 0; at + OpenerLeakWindowBytes <= text.size(); ++at)
        windows.insert(text.substr(at, OpenerLeakWindowBytes));
    for (const SensitiveString& value : values) {
        for (std::size_t at = 0; at + OpenerLeakWindowBytes <= value.size(); ++at) {
            if (windows.contains(value.view().substr(at, OpenerLeakWindowBytes)))
                return true;
        }
    }
    return false;
}

// The longest prefix of at most count bytes that ends between two UTF-8 characters.
std::size_t Utf8CutAtOrBefore(std::string_view text, std::size_t count) {
    while (count > 0 && count < text.size() && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80)
        --count;
    return count;
}

}  // namespace

std::string SummarizeOpenerErrors(std::string_view errors, std::string_view url) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < errors.size()) {
        const std::size_t end = std::min(errors.find('\n', at), errors.size());
        std::string line = CleanLine(errors.substr(at, end - at));
        if (!line.empty())
            lines.push_back(std::move(line));
        at = end + 1;
    }
    // The summary, and the same lines joined by a line break alone for the leak check, which drops it.
    std::string summary;
    std::string checked;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (summary.empty() && line->size() > OpenerReasonMaxBytes) {
            summary = checked = line->substr(0, Utf8CutAtOrBefore(*line, OpenerReasonMaxBytes - 3)) + "...";
            break;
        }
        const std::size_t joined = summary.empty() ? line->size() : line->size() + 2 + summary.size();
        if (joined > OpenerReasonMaxBytes)
            break;
        summary = summary.empty() ? *line : *line + "; " + summary;
        checked = checked.empty() ? *line : *line + "\n" + checked;
    }
    if (HoldsPartOfQuery(checked, url))
        return "what it wrote is left out, as it held part of the address it was given";
    return summary;
}
