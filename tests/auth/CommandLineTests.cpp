/*
 * Tests command-line parsing for sign-in callbacks and the callback URL rules beneath it.
 * ParseCommandLine takes argv-style pointers and an AuthorizationCallback, picks a
 * CommandLineAction and, for a callback, stores the query part of the URL. ValidateCallbackUrl,
 * ValidateCallbackQuery, CountUtf16Units and BuildCallbackUrl are checked for the allowed
 * characters and for a length limit counted in UTF-16 units. They are also checked for leaving
 * their output untouched on any failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/CallbackUrl.h"
#include "auth/CommandLine.h"

namespace {

using vantora::broker::sensitive::SensitiveString;

const std::string Prefix(CallbackUrlPrefix);
const std::string Switch(AuthorizationCallbackSwitch);

// A URL of exactly units UTF-16 units, its query padded with a repeated character.
std::string UrlOfLength(std::size_t units, const std::string& filler = "a", std::size_t fillerUnits = 1) {
    // The prefix is counted one unit per byte, so it must be ASCII. Filler is appended while a
    // whole copy fits, and the rest is padded with 'a'. For example, a four-byte filler worth two
    // units that leaves one unit over ends in a single 'a'.
    std::string url = Prefix + "?c=";
    std::size_t count = url.size();
    for (; count + fillerUnits <= units; count += fillerUnits)
        url += filler;
    url.append(units - count, 'a');
    return url;
}

struct Arguments {
    // Keeps the strings and points into their buffers, as argv does. The buffers are writable, so
    // the parser can overwrite them in place.
    explicit Arguments(std::vector<std::string> texts) : texts(std::move(texts)) {
        for (auto& text : this->texts)
            pointers.push_back(text.data());
    }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

TEST(CommandLineTest, ActionsForEachShapeOfCommandLine) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        CommandLineAction action;
        std::string query;
    };
    const std::string valid = Prefix + "?code=C0.de%2Fx&state=s-1_~";
    // Only the switch as the first argument, in exactly its case, starts a callback, and it needs
    // exactly one URL after it. The prefix alone, or with an empty query, is invalid. One unit
    // over either limit turns the action into TooLong.
    const Case cases[] = {
        {"no arguments at all", {}, CommandLineAction::Malformed, ""},
        {"program only", {"vantora-ticker"}, CommandLineAction::NormalStart, ""},
        {"unrelated argument", {"vantora-ticker", "--verbose", valid}, CommandLineAction::NormalStart, ""},
        {"switch in another case",
         {"vantora-ticker", "--Authorization-Callback", valid},
         CommandLineAction::NormalStart,
         ""},
        {"switch alone", {"vantora-ticker", Switch}, CommandLineAction::Malformed, ""},
        {"extra argument", {"vantora-ticker", Switch, valid, "more"}, CommandLineAction::Malformed, ""},
        {"callback",
         {"vantora-ticker", Switch, valid},
         CommandLineAction::HandOffCallback,
         "?code=C0.de%2Fx&state=s-1_~"},
        {"prefix alone", {"vantora-ticker", Switch, Prefix}, CommandLineAction::CallbackUrlInvalid, ""},
        {"question mark alone", {"vantora-ticker", Switch, Prefix + "?"}, CommandLineAction::CallbackUrlInvalid, ""},
        {"prefix in upper case",
         {"vantora-ticker", Switch, "VANTORA://OAUTH/SCHWAB?code=1"},
         CommandLineAction::CallbackUrlInvalid,
         ""},
        {"URL too long", {"p", Switch, UrlOfLength(16385)}, CommandLineAction::TooLong, ""},
        {"command line at its limit", {"p", std::string(20478, 'x')}, CommandLineAction::NormalStart, ""},
        {"command line one unit too long", {"p", std::string(20479, 'x')}, CommandLineAction::TooLong, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Arguments arguments(c.arguments);
        AuthorizationCallback callback;
        EXPECT_EQ(ParseCommandLine(arguments.pointers, callback), c.action);
        // Every action but HandOffCallback leaves the query empty.
        EXPECT_EQ(callback.query.view(), c.query);
        // The provider field holds SchwabProvider whatever the action.
        EXPECT_EQ(callback.provider, AuthorizationCallback::SchwabProvider);
    }
}

TEST(CommandLineTest, CallbackArgumentsAreZeroedAndOthersKept) {
    Arguments callback({"vantora-ticker", Switch, Prefix + "?code=secret&state=s", "extra"});
    // The sizes are taken before parsing, because the checks below compare against runs of NUL
    // bytes of the same lengths.
    const std::vector<std::size_t> sizes = {callback.texts[2].size(), callback.texts[3].size()};
    AuthorizationCallback parsed;
    EXPECT_EQ(ParseCommandLine(callback.pointers, parsed), CommandLineAction::Malformed);
    EXPECT_EQ(callback.texts[0], "vantora-ticker");
    EXPECT_EQ(callback.texts[1], Switch);
    // Even though the extra argument makes the line Malformed, everything after the switch is
    // overwritten with zero bytes in place; the program name and the switch are left.
    EXPECT_EQ(callback.texts[2], std::string(sizes[0], '\0'));
    EXPECT_EQ(callback.texts[3], std::string(sizes[1], '\0'));

    Arguments normal({"vantora-ticker", "--profile", "code"});
    EXPECT_EQ(ParseCommandLine(normal.pointers, parsed), CommandLineAction::NormalStart);
    // Without the switch nothing is zeroed, not even an argument that reads "code".
    EXPECT_EQ(normal.texts[2], "code");
}

TEST(CallbackUrlTest, QueryRules) {
    struct Case {
        std::string query;
        CallbackUrlStatus status;
    };
    // A valid query starts with '?' and holds at least one more allowed character. Percent escapes
    // need two hex digits of either case and may encode bytes above ASCII. Escapes of control
    // bytes (below 0x20, and 0x7F) are refused, as are raw spaces, '#', a second '?', quotes,
    // bytes above ASCII and NUL.
    const Case cases[] = {
        {"?code=a&state=b", CallbackUrlStatus::Valid},
        {"?A-Z._~!$&'()*+,;=:@/az09", CallbackUrlStatus::Valid},
        {"?x=%20%7e%7E%C3%A9%ff", CallbackUrlStatus::Valid},
        {"", CallbackUrlStatus::QueryInvalid},
        {"?", CallbackUrlStatus::QueryInvalid},
        {"code=a", CallbackUrlStatus::QueryInvalid},
        {"/?code=a", CallbackUrlStatus::QueryInvalid},
        {"?x=%0A", CallbackUrlStatus::QueryInvalid},
        {"?x=%1f", CallbackUrlStatus::QueryInvalid},
        {"?x=%7F", CallbackUrlStatus::QueryInvalid},
        {"?x=%7f", CallbackUrlStatus::QueryInvalid},
        {"?x=%", CallbackUrlStatus::QueryInvalid},
        {"?x=%4", CallbackUrlStatus::QueryInvalid},
        {"?x=%G1", CallbackUrlStatus::QueryInvalid},
        {"?x=a b", CallbackUrlStatus::QueryInvalid},
        {"?x=a#b", CallbackUrlStatus::QueryInvalid},
        {"?x=a?b", CallbackUrlStatus::QueryInvalid},
        {"?x=\"", CallbackUrlStatus::QueryInvalid},
        {"?x=\xC3\xA9", CallbackUrlStatus::QueryInvalid},
        {std::string("?x=\0", 4), CallbackUrlStatus::QueryInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        AuthorizationCallback callback;
        // Pre-filled, so each failing case shows that a failed validation keeps the earlier query.
        callback.query = std::string_view("?earlier");
        EXPECT_EQ(ValidateCallbackUrl(Prefix + c.query, callback), c.status);
        EXPECT_EQ(callback.query.view(), c.status == CallbackUrlStatus::Valid ? c.query : "?earlier");
        // The query check alone agrees with the full URL check on every case.
        EXPECT_EQ(ValidateCallbackQuery(c.query), c.status == CallbackUrlStatus::Valid);
    }
}

TEST(CallbackUrlTest, LengthsAreCountedInUtf16Units) {
    struct Case {
        std::string name;
        std::string url;
        CallbackUrlStatus status;
    };
    const Case cases[] = {
        {"at the limit", UrlOfLength(16384), CallbackUrlStatus::Valid},
        {"one unit over", UrlOfLength(16385), CallbackUrlStatus::TooLong},
        // Two UTF-8 bytes are one unit: more than 16384 bytes, but within the limit (and invalid).
        {"two-byte characters", UrlOfLength(16384, "\xC3\xA9"), CallbackUrlStatus::QueryInvalid},
        // Four UTF-8 bytes are two units.
        {"surrogate pairs", UrlOfLength(16385, "\xF0\x9F\x98\x80", 2), CallbackUrlStatus::TooLong},
        {"other scheme", "https://example.com/oauth/schwab?code=1", CallbackUrlStatus::NotCallbackUrl},
        {"short", "vantora:", CallbackUrlStatus::NotCallbackUrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthorizationCallback callback;
        EXPECT_EQ(ValidateCallbackUrl(c.url, callback), c.status);
    }
    // The one-, two- and three-byte sequences count one unit each and the four-byte one counts
    // two: 1 + 1 + 1 + 2 = 5.
    EXPECT_EQ(CountUtf16Units("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);
}

TEST(CallbackUrlTest, BuildingReplacesTheOutputOnlyWhenBuilt) {
    struct Case {
        std::uint8_t provider;
        std::string query;
        CallbackUrlBuildStatus status;
    };
    // The limit covers prefix and query together. A query of 16384 - Prefix.size() bytes makes the
    // URL exactly 16384 long and builds; one more byte gives TooLong. Only provider 0 is known.
    const Case cases[] = {
        {0, "?code=1&state=2", CallbackUrlBuildStatus::Built},
        {1, "?code=1&state=2", CallbackUrlBuildStatus::UnknownProvider},
        {0, "?code=1#x", CallbackUrlBuildStatus::QueryInvalid},
        {0, "?" + std::string(16384 - Prefix.size() - 1, 'a'), CallbackUrlBuildStatus::Built},
        {0, "?" + std::string(16384 - Prefix.size(), 'a'), CallbackUrlBuildStatus::TooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.substr(0, 20));
        // "previous" shows that a failed build leaves the output as it was.
        SensitiveString url(std::string_view("previous"));
        EXPECT_EQ(BuildCallbackUrl(c.provider, c.query, url), c.status);
        EXPECT_EQ(url.view(), c.status == CallbackUrlBuildStatus::Built ? Prefix + c.query : "previous");
    }
}

TEST(AuthorizationCallbackTest, MovingLeavesTheSourceEmpty) {
    AuthorizationCallback source;
    source.query = std::string_view("?code=1");
    AuthorizationCallback target;
    target.query = std::string_view("?code=old");
    // The move leaves the source's query empty rather than holding a second copy.
    target = std::move(source);
    EXPECT_EQ(target.query.view(), "?code=1");
    EXPECT_TRUE(source.query.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    target.Clear();
    EXPECT_TRUE(target.query.empty());
}

}  // namespace
