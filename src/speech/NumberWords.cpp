/*
 * Spells unsigned integers as English words and rewrites phrases into text for the Kokoro model.
 * AppendNumberWords splits a value into base-1000 groups. AppendGroupWords spells each nonzero
 * group, and its scale word follows. AppendWord adds a blank only when one is needed.
 * NormalizeKokoroText walks the text byte by byte and rewrites "Premarket", digit runs and a lone
 * capital A. It gives up on the first non-ASCII byte.
 */
#include "speech/NumberWords.h"

#include <array>

namespace vantora::speech {
namespace {

constexpr std::array<std::string_view, 20> SmallWords{
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

// Indexed by the tens digit. Slots 0 and 1 stay empty because values below 20 come whole from
// SmallWords.
constexpr std::array<std::string_view, 10> TensWords{"",      "",      "twenty",  "thirty", "forty",
                                                     "fifty", "sixty", "seventy", "eighty", "ninety"};

// Index k names 1000^k.
constexpr std::array<std::string_view, 7> ScaleWords{"",         "thousand",    "million",    "billion",
                                                     "trillion", "quadrillion", "quintillion"};

// Appending "five" to "price " gives "price five", not "price  five". Appending to empty text adds
// no leading blank.
void AppendWord(std::string& out, std::string_view word) {
    if (!out.empty() && out.back() != ' ') {
        out.push_back(' ');
    }
    out.append(word);
}

// 1..999, without "zero".
void AppendGroupWords(std::string& out, unsigned group) {
    // For 305, this step writes "three hundred" and leaves 5. The tens step is skipped, and the
    // last step writes "five".
    if (group >= 100) {
        AppendWord(out, SmallWords[group / 100]);
        AppendWord(out, "hundred");
        group %= 100;
    }
    if (group >= 20) {
        AppendWord(out, TensWords[group / 10]);
        group %= 10;
    }
    if (group > 0) {
        AppendWord(out, SmallWords[group]);
    }
}

constexpr std::uint64_t MaximumValue = ~std::uint64_t{0};

}  // namespace

void AppendNumberWords(std::string& out, std::uint64_t value) {
    if (value == 0) {
        AppendWord(out, SmallWords[0]);
        return;
    }
    // Split into groups of three digits, most significant first; 2^64 has seven groups.
    std::array<unsigned, ScaleWords.size()> groups{};
    // Groups fill least significant first. For 1005000, groups 0 to 2 are 0, 5 and 1, which reads
    // "one million five thousand". Seven groups hold every uint64 value, whose top group is at
    // most 18.
    for (std::size_t k = 0; k < groups.size(); ++k) {
        groups[k] = static_cast<unsigned>(value % 1000);
        value /= 1000;
    }
    // The test k-- > 0 counts down from 6 to 0 without wrapping the unsigned index. Skipping zero
    // groups also drops their scale word, so 1000000 reads "one million" and not "one million
    // thousand".
    for (std::size_t k = groups.size(); k-- > 0;) {
        if (groups[k] == 0) {
            continue;
        }
        AppendGroupWords(out, groups[k]);
        if (k > 0) {
            AppendWord(out, ScaleWords[k]);
        }
    }
}

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string NormalizeKokoroText(std::string_view text) {
    constexpr std::string_view Premarket = "Premarket";
    // espeak-ng reads a lone "A" before another word as the article ("uh"); a spelled symbol or a
    // short label means the letter, so it is written as the word espeak-ng reads as its name.
    constexpr std::string_view LetterA = "eh";
    std::string out;
    out.reserve(text.size() * 4);
    std::size_t i = 0;
    while (i < text.size()) {
        // Matched case-sensitively at any position, even inside a longer word.
        if (text.substr(i, Premarket.size()) == Premarket) {
            out.append("pre market");
            i += Premarket.size();
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= '0' && byte <= '9') {
            const std::size_t start = i;
            std::uint64_t value = 0;
            bool fits = true;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                const auto digit = static_cast<std::uint64_t>(text[i] - '0');
                // value * 10 + digit fits exactly when value <= (max - digit) / 10. Once one digit
                // fails, fits stays false and value freezes. The loop still consumes the rest of
                // the run, so the whole run is read digit by digit.
                fits = fits && value <= (MaximumValue - digit) / 10;
                value = fits ? value * 10 + digit : value;
                ++i;
            }
            if (fits) {
                AppendNumberWords(out, value);
            } else {
                // An absurd value (a price of 2^64 or more) is still a phrase: read digit by digit.
                for (std::size_t digit = start; digit < i; ++digit) {
                    AppendWord(out, SmallWords[static_cast<std::size_t>(text[digit] - '0')]);
                }
            }
            continue;
        }
        // Any byte from 128 up throws away everything built so far and yields empty text.
        if (byte >= 128) {
            return {};
        }
        // An A is lone when neither neighbour is an ASCII letter. "Class A" and "A1" become "eh",
        // while "AAPL" and "Ab" keep the letter.
        if (byte == 'A' && (i == 0 || !IsAsciiLetter(text[i - 1])) &&
            (i + 1 == text.size() || !IsAsciiLetter(text[i + 1]))) {
            out.append(LetterA);
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(byte));
        ++i;
    }
    return out;
}

}  // namespace vantora::speech
