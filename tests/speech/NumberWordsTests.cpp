/*
 * Checks that numbers are spelled as words and that text is rewritten for the Kokoro voice: every
 * scale up to the largest 64-bit value, the joining blank, digit runs, the Premarket split, lone
 * letters, and the fallbacks for oversized numbers and non-ASCII input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "speech/NumberWords.h"

namespace vantora::speech {
namespace {

struct NumberCase {
    std::uint64_t value;
    const char* words;
};

TEST(NumberWords, SpellsEveryScaleUpToTheLargest64BitValue) {
    // Scale groups that are zero are left out, so 2000017 reads two million seventeen, and no
    // "and" follows hundred; the last case is the largest 64-bit value.
    const NumberCase cases[] = {
        {0, "zero"},
        {7, "seven"},
        {13, "thirteen"},
        {20, "twenty"},
        {21, "twenty one"},
        {100, "one hundred"},
        {105, "one hundred five"},
        {1000, "one thousand"},
        {5000, "five thousand"},
        {1000000, "one million"},
        {2000017, "two million seventeen"},
        {1234567, "one million two hundred thirty four thousand five hundred sixty seven"},
        {1000000000000000000ULL, "one quintillion"},
        {18446744073709551615ULL,
         "eighteen quintillion four hundred forty six quadrillion seven hundred forty four trillion seventy three "
         "billion seven hundred nine million five hundred fifty one thousand six hundred fifteen"},
    };
    for (const NumberCase& c : cases) {
        std::string out;
        AppendNumberWords(out, c.value);
        EXPECT_EQ(out, c.words) << c.value;
    }
}

TEST(NumberWords, SeparatesFromEarlierTextWithOneBlank) {
    // One blank is added only when the text does not already end in one, so both starts give Last
    // twelve.
    std::string out = "Last";
    AppendNumberWords(out, 12);
    EXPECT_EQ(out, "Last twelve");
    out = "Last ";
    AppendNumberWords(out, 12);
    EXPECT_EQ(out, "Last twelve");
}

struct NormalizeCase {
    const char* text;
    const char* normalized;
};

TEST(NormalizeKokoroText, SpellsDigitRunsAndSplitsPremarket) {
    // Only the capitalized Premarket is split, even inside a word, while lowercase premarket
    // stays. A lone A becomes eh, also after a dot, but A starting a word such as Ask or Ava is
    // kept.
    const NormalizeCase cases[] = {
        {"Premarket High 12 point zero 5", "pre market High twelve point zero five"},
        {"52 Week High", "fifty two Week High"},
        {"Last 187 point 25", "Last one hundred eighty seven point twenty five"},
        {"V 45 m 600 k", "V forty five m six hundred k"},
        {"A A P L", "eh eh P L"},
        {"A", "eh"},
        {"B R K.A", "B R K.eh"},
        {"A S 3 hundred", "eh S three hundred"},
        {"Ask Ava", "Ask Ava"},
        {"Down 1 point 25", "Down one point twenty five"},
        {"minus 0 point 45", "minus zero point forty five"},
        {"xPremarketx", "xpre marketx"},
        {"premarket", "premarket"},
        {"18446744073709551615",
         "eighteen quintillion four hundred forty six quadrillion seven hundred forty four "
         "trillion seventy three billion seven hundred nine million five hundred fifty one "
         "thousand six hundred fifteen"},
    };
    for (const NormalizeCase& c : cases) {
        EXPECT_EQ(NormalizeKokoroText(c.text), c.normalized) << c.text;
    }
}

TEST(NormalizeKokoroText, RejectsNonAsciiAndReadsNumbersBeyond64BitsDigitByDigit) {
    // This is one more than the largest 64-bit value, so it cannot be spelled by scale and falls
    // back to one word per digit.
    EXPECT_EQ(NormalizeKokoroText("18446744073709551616"),
              "one eight four four six seven four four zero seven three seven zero nine five five one six one six");
    EXPECT_EQ(NormalizeKokoroText("Last 99999999999999999999 point 5"),
              "Last nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine "
              "nine point five");
    // Any byte outside ASCII rejects the whole text, giving an empty string rather than a partial
    // rewrite.
    EXPECT_EQ(NormalizeKokoroText("Caf\xC3\xA9 12"), "");
    EXPECT_EQ(NormalizeKokoroText("\x80"), "");
}

}  // namespace
}  // namespace vantora::speech
