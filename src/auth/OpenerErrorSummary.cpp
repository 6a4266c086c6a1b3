#include "auth/OpenerErrorSummary.h"

#include <algorithm>
#include <vector>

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

// One line: printable ASCII only, blank runs folded into one space, URLs replaced.
std::string CleanLine(std::string_view line) {
    std::string printable(line);
    for (char& byte : printable) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F)
            byte = ' ';
        else if (value > 0x7F)
            byte = '?';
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

}  // namespace

std::string SummarizeOpenerErrors(std::string_view errors) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < errors.size()) {
        const std::size_t end = std::min(errors.find('\n', at), errors.size());
        std::string line = CleanLine(errors.substr(at, end - at));
        if (!line.empty())
            lines.push_back(std::move(line));
        at = end + 1;
    }
    std::string summary;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (summary.empty() && line->size() > OpenerReasonMaxBytes)
            return line->substr(0, OpenerReasonMaxBytes - 3) + "...";
        const std::size_t joined = summary.empty() ? line->size() : line->size() + 2 + summary.size();
        if (joined > OpenerReasonMaxBytes)
            break;
        summary = summary.empty() ? *line : *line + "; " + summary;
    }
    return summary;
}
