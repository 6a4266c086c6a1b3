/*
 * Checks the diagnostic log text helpers through table cases. AppendLogValue turns the control
 * bytes tried here into spaces and double quotes into single quotes, keeps bytes above 0x7F and
 * stops at 2048 bytes. FormatLogLine overwrites its output and writes only the fields that are not
 * empty, printing ERROR for levels outside the enum. The date formatters refuse values too wide
 * for their digits, and IsSameDayLogFileName accepts only the exact name shape for one day.
 * Morning is the single fixed time that all the formatting cases share.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/DiagnosticLogFormat.h"

namespace vantora::diagnostics {
namespace {

// 2026-03-09 07:05:59.123: the milliseconds show only in timestamps, while file names use dashes
// and drop them.
constexpr LocalDateTime Morning{2026, 3, 9, 7, 5, 59, 123};

TEST(DiagnosticLogFormatTest, ValuesAreSanitisedAndCut) {
    struct Case {
        std::string name;
        std::string value;
        std::string expected;
    };
    // The last-but-one case shows that the cut happens before sanitising: the quote and line feed
    // past byte 2048 leave no trace.
    const Case cases[] = {
        {"plain", "saved credentials", "saved credentials"},
        {"line feed, tab and quote", "a\nb\tc\"d", "a b c'd"},
        {"carriage return, NUL, unit separator and DEL", std::string("\r\0\x1f\x7f!", 5), "    !"},
        {"bytes above 0x7F kept", "caf\xC3\xA9 \x80\xFF", "caf\xC3\xA9 \x80\xFF"},
        {"3000 bytes cut to 2048", std::string(3000, 'x'), std::string(2048, 'x')},
        {"what lies past 2048 bytes is dropped", std::string(2048, 'y') + "\"\n", std::string(2048, 'y')},
        {"single quote kept", "it's", "it's"},
    };
    for (const auto& c : cases) {
        // The prefix proves that AppendLogValue appends and does not replace.
        std::string out = "prefix:";
        AppendLogValue(c.value, out);
        EXPECT_EQ(out, "prefix:" + c.expected) << c.name;
    }
}

TEST(DiagnosticLogFormatTest, LinesCarryOnlyTheFieldsPresent) {
    struct Case {
        DiagnosticEntry entry;
        std::string expected;
    };
    // Levels 7 and -1 both print ERROR; empty fields are left out, so the all-empty entry ends
    // right after the level.
    const Case cases[] = {
        {{DiagnosticLevel::Error, "schwab", "credential_load", "", "", "saved credentials are invalid or inaccessible"},
         "2026-03-09 07:05:59.123 level=ERROR component=\"schwab\" stage=\"credential_load\" "
         "message=\"saved credentials are invalid or inaccessible\"\n"},
        {{DiagnosticLevel::Warning, "alpaca", "stream", "iex", "AAPL", "gap"},
         "2026-03-09 07:05:59.123 level=WARNING component=\"alpaca\" stage=\"stream\" feed=\"iex\" "
         "symbol=\"AAPL\" message=\"gap\"\n"},
        {{static_cast<DiagnosticLevel>(7), "", "", "", "", ""}, "2026-03-09 07:05:59.123 level=ERROR\n"},
        {{static_cast<DiagnosticLevel>(-1), "a", "", "", "", "two\nlines"},
         "2026-03-09 07:05:59.123 level=ERROR component=\"a\" message=\"two lines\"\n"},
    };
    for (const auto& c : cases) {
        // This content must vanish: FormatLogLine replaces the whole string.
        std::string line = "previous content";
        ASSERT_TRUE(FormatLogLine(Morning, c.entry, line));
        EXPECT_EQ(line, c.expected);
    }
}

TEST(DiagnosticLogFormatTest, TimesOutsideTheirWidthAreRefused) {
    std::string text;
    EXPECT_TRUE(FormatLogFileName(Morning, text));
    EXPECT_EQ(text, "VantoraTicker_2026-03-09_07-05-59.log");
    EXPECT_TRUE(FormatLogDay(Morning, text));
    EXPECT_EQ(text, "2026-03-09");

    LocalDateTime farFuture = Morning;
    // Five year digits do not fit the four-digit slot, so both formatters fail.
    farFuture.year = 10000;
    EXPECT_FALSE(FormatLogDay(farFuture, text));
    EXPECT_FALSE(FormatLogTimestamp(farFuture, text));
    LocalDateTime badMilliseconds = Morning;
    // 1000 needs four digits where three are allowed; FormatLogLine then fails too, even with an
    // empty entry.
    badMilliseconds.milliseconds = 1000;
    EXPECT_FALSE(FormatLogTimestamp(badMilliseconds, text));
    EXPECT_FALSE(FormatLogLine(badMilliseconds, {}, text));
}

TEST(DiagnosticLogFormatTest, SameDayLogNames) {
    struct Case {
        std::string_view name;
        bool matches;
    };
    // 99-99-99 matches, so only the shape of the time is checked, not whether it is a real time;
    // case, separators, digit count and the exact ending all matter.
    const Case cases[] = {
        {"VantoraTicker_2026-03-09_07-05-59.log", true},
        {"VantoraTicker_2026-03-09_99-99-99.log", true},
        {"VantoraTicker_2026-03-08_07-05-59.log", false},
        {"VantoraTicker_2026-03-09_07-05-59.log.bak", false},
        {"VantoraTicker_2026-03-09_07-05-59.LOG", false},
        {"vantoraticker_2026-03-09_07-05-59.log", false},
        {"VantoraTicker_2026-03-09_7a-05-59.log", false},
        {"VantoraTicker_2026-03-09_07_05_59.log", false},
        {"VantoraTicker_2026-03-09-07-05-59.log", false},
        {"VantoraTicker_2026-03-09_07-05-5.log", false},
        {"VantoraTicker_2026-03-09_", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSameDayLogFileName(c.name, "2026-03-09"), c.matches) << c.name;
}

}  // namespace
}  // namespace vantora::diagnostics
