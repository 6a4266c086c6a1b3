/*
 * Tests browser launching for sign-in. It covers which URLs may reach a launcher and how
 * OpenInBrowser reports each outcome. It also covers how SummarizeOpenerErrors turns an opener's
 * error output into one short line with the sign-in URL replaced by <URL>. The secrecy test builds
 * sign-in URLs with MakeSignIn and renders each through every UrlForms generator, the way an
 * opener or a wrapper might repeat it. It then summarizes that output and measures with
 * LongestRunOf, over both the raw summary and its Decoded form, how much of the client id or the
 * state survived. One fixed pair and 300 seeded random pairs at random wrap widths are checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "auth/BrowserLaunch.h"
#include "auth/OpenerErrorSummary.h"
#include "broker/TextEncoders.h"

namespace {

TEST(BrowserLaunch, UrlRules) {
    const std::string longest = "https://h/" + std::string(BrowserUrlMaxBytes - 10, 'p');
    // The cases show these rules. The scheme is matched without regard to case but must be https,
    // and a host is required. A user part is refused, though an '@' in the query is not one.
    // Spaces, '#', quotes, backslashes, bytes above ASCII and control bytes are all refused.
    const std::vector<std::pair<std::string, bool>> cases{
        {"https://api.schwabapi.com/v1/oauth/authorize?client_id=K&state=S", true},
        {"HTTPS://host/x", true},
        {"https://host?q=a@b", true},
        {longest, true},
        {longest + "p", false},
        {"https://", false},
        {"https://x", true},
        {"http://host/x", false},
        {"https://user@host/x", false},
        {"https:///path", false},
        {"https://host/a b", false},
        {"https://host/a#frag", false},
        {"https://host/a\"b", false},
        {"https://host/a\\b", false},
        {"https://host/\xc3\xa9", false},
        {"https://host/a\nb", false},
    };
    for (const auto& [url, valid] : cases)
        EXPECT_EQ(ValidateBrowserUrl(url), valid) << url;
}

class RecordingLauncher final : public BrowserLauncher {
public:
    bool succeed = true;
    std::vector<std::string> urls;
    // Records every URL offered and returns the record count as the launch id, so the first
    // successful launch gets 1; a failing launch returns 0 and fills failure.
    std::uint64_t Launch(std::string_view url, std::string& failure) override {
        urls.emplace_back(url);
        if (!succeed)
            failure = "the opener failed";
        return succeed ? urls.size() : 0;
    }
    // Never has an outcome to report, so only Launch's return value matters in these tests.
    bool TakeOutcome(BrowserLaunchOutcome&) override { return false; }
};

TEST(BrowserLaunch, OnlyCheckedUrlsReachTheLauncher) {
    RecordingLauncher launcher;
    std::string failure;
    // Starts at 9 so the first check proves a rejected URL resets the id to 0 rather than leaving
    // it as it was.
    std::uint64_t launch = 9;
    EXPECT_EQ(OpenInBrowser("http://host/", &launcher, launch, failure), BrowserLaunchResult::UrlRejected);
    EXPECT_EQ(launch, 0u);
    // A rejected URL never reaches the launcher.
    EXPECT_TRUE(launcher.urls.empty());
    EXPECT_EQ(OpenInBrowser("https://host/", &launcher, launch, failure), BrowserLaunchResult::Opened);
    EXPECT_EQ(launch, 1u);
    launcher.succeed = false;
    EXPECT_EQ(OpenInBrowser("https://host/", &launcher, launch, failure), BrowserLaunchResult::LaunchFailed);
    // A failed launch also sets the id to 0 and passes the launcher's failure text through
    // unchanged.
    EXPECT_EQ(launch, 0u);
    EXPECT_EQ(failure, "the opener failed");
    // With no launcher at all the result is LaunchFailed.
    EXPECT_EQ(OpenInBrowser("https://host/", nullptr, launch, failure), BrowserLaunchResult::LaunchFailed);
}

// The opener repeats the URL it was given, which holds the OAuth state and the client id.
TEST(BrowserLaunch, OpenerErrorsAreSummarizedWithoutTheUrl) {
    const std::string url = "https://api.schwabapi.com/v1/oauth/authorize?client_id=KEY&state=STATE";
    const std::string tried = "/usr/bin/xdg-open: 882: lynx: not found\n";
    std::string manyTries;
    for (int i = 0; i < 20; ++i)
        manyTries += tried;
    // Each pair is opener output and its expected summary. Lines are trimmed, blanks and tabs fold
    // to one space, empty lines are dropped and the kept lines are joined with "; ". The URL is
    // replaced whether it appears whole, without its scheme, as its query alone or as a single
    // parameter. Text stuck to the URL up to a quote goes with it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"xdg-open: no method available for opening '" + url + "'\n",
         "xdg-open: no method available for opening '<URL>'"},
        {tried + "\n\n  xdg-open:\tno method available for opening '" + url + "'\n",
         "/usr/bin/xdg-open: 882: lynx: not found; xdg-open: no method available for opening '<URL>'"},
        {"cannot open \"" + url + "'b\" now", "cannot open \"<URL>\" now"},
        {"GET api.schwabapi.com/v1/oauth/authorize?client_id=KEY&state=STATE failed", "GET <URL> failed"},
        {"opening api.schwabapi.com/v1/oauth/authorize client_id=KEY&state=STATE",
         "opening api.schwabapi.com/v1/oauth/authorize <URL>"},
        {"bad argument 'state=STATE'", "bad argument '<URL>'"},
        // UTF-8 stays; each ill-formed sequence becomes one U+FFFD; C0 and C1 controls become spaces.
        {"ouvert\xc3\xa9 \xe2\x80\x94 nouvel onglet\x1b[0m\r", "ouvert\xc3\xa9 \xe2\x80\x94 nouvel onglet [0m"},
        {"cut \xe2\x80 bytes \xff\xfe; next\xc2\x85line", "cut \xef\xbf\xbd bytes \xef\xbf\xbd\xef\xbf\xbd; next line"},
        {"", ""},
        {"\n \n", ""},
    };
    for (const auto& [errors, summary] : cases)
        EXPECT_EQ(SummarizeOpenerErrors(errors, url), summary) << errors;

    // The reason comes last: the last lines that fit are kept, and a last line too long alone is cut.
    const std::string kept = SummarizeOpenerErrors(manyTries + "gio: " + url + ": no handler", url);
    EXPECT_LE(kept.size(), OpenerReasonMaxBytes);
    EXPECT_TRUE(kept.starts_with("/usr/bin/xdg-open")) << kept;
    EXPECT_TRUE(kept.ends_with("lynx: not found; gio: <URL> no handler")) << kept;
    // The last line is over 1000 bytes by itself, so only it is kept, cut to OpenerReasonMaxBytes
    // - 3 bytes and ended with "...". The URL past the cut never appears.
    const std::string cut = SummarizeOpenerErrors(tried + std::string(1000, 'x') + " " + url, url);
    EXPECT_EQ(cut, std::string(OpenerReasonMaxBytes - 3, 'x') + "...");
    std::string accents;
    for (int i = 0; i < 500; ++i)
        accents += "\xc3\xa9";
    std::string cutAccents;
    for (std::size_t i = 0; i < (OpenerReasonMaxBytes - 3) / 2; ++i)
        cutAccents += "\xc3\xa9";
    // Cutting stops on a character boundary: each two-byte character is kept only whole, so
    // (OpenerReasonMaxBytes - 3) / 2 of them remain and an odd spare byte goes unused.
    EXPECT_EQ(SummarizeOpenerErrors(accents, url), cutAccents + "...");
}

// The program's own callback page: public, in every sign-in URL.
const std::string CallbackUrl = "https://auth.vantoraticker.com/oauth/schwab/callback";

// The forms in which an opener, or a wrapper around it, may repeat the sign-in URL it was given.
struct SignIn {
    std::string key;
    std::string state;
    std::string url;
};

// Each part is percent-encoded as it goes into the query, so the URL holds the key and state only
// in encoded form; the struct keeps them raw for the check.
SignIn MakeSignIn(std::string key, std::string state) {
    std::string url = "https://api.schwabapi.com/v1/oauth/authorize?client_id=";
    vantora::broker::AppendPercentEncoded(key, url);
    url += "&redirect_uri=";
    vantora::broker::AppendPercentEncoded(CallbackUrl, url);
    url += "&response_type=code&state=";
    vantora::broker::AppendPercentEncoded(state, url);
    return {std::move(key), std::move(state), std::move(url)};
}

// Folded every width columns, as a terminal or a logger wraps a long line.
std::string Wrapped(const std::string& text, std::size_t width) {
    std::string wrapped;
    // Every chunk, including a short last one, ends with a newline: "abcdefg" at width 3 becomes
    // "abc\ndef\ng\n".
    for (std::size_t at = 0; at < text.size(); at += width)
        wrapped += text.substr(at, width) + "\n";
    return wrapped;
}

// As an encoder that escapes '/', '&' and '=' writes the URL into a JSON string.
std::string JsonEscaped(const std::string& url) {
    std::string escaped;
    for (const char c : url) {
        if (c == '/')
            escaped += "\\/";
        else if (c == '&')
            escaped += "\\u0026";
        else if (c == '=')
            escaped += "\\u003d";
        else
            escaped += c;
    }
    return escaped;
}

// Every byte written as an escape: format is "%%%02X" or "\\u%04x".
std::string EscapeEach(const std::string& text, const char* format) {
    std::string escaped;
    for (const char c : text) {
        char unit[8];
        std::snprintf(unit, sizeof unit, format, static_cast<unsigned>(static_cast<unsigned char>(c)));
        escaped += unit;
    }
    return escaped;
}

const std::string NoMethod = "xdg-open: no method available for opening '";

// Each entry names one way of repeating the sign-in URL and renders opener output for a given
// SignIn. Entries 0 and 1 are checked below for their exact summaries, so their order matters.
const std::vector<std::pair<std::string, std::function<std::string(const SignIn&)>>> UrlForms{
    {"raw, quoted", [](const SignIn& s) { return NoMethod + s.url + "'\n"; }},
    {"raw, then the reason", [](const SignIn& s) { return "gio: " + s.url + ": Operation not supported\n"; }},
    {"percent-encoded",
     [](const SignIn& s) {
         std::string encoded;
         vantora::broker::AppendPercentEncoded(s.url, encoded);
         return "xdg-open: cannot open " + encoded + "\n";
     }},
    {"JSON-escaped",
     [](const SignIn& s) { return "{\"error\":\"no handler\",\"url\":\"" + JsonEscaped(s.url) + "\"}\n"; }},
    {"parameters listed",
     [](const SignIn& s) {
         return "opening https://api.schwabapi.com/v1/oauth/authorize\n  client_id: " + s.key +
                "\n  redirect_uri: " + CallbackUrl + "\n  response_type: code\n  state: " + s.state + "\n";
     }},
    {"decoded, split at '?'",
     [](const SignIn& s) {
         return "path: https://api.schwabapi.com/v1/oauth/authorize\nquery: client_id = " + s.key +
                " & redirect_uri = " + CallbackUrl + " & response_type = code & state = " + s.state + "\n";
     }},
    // Each needs one part of the leak check: percent decoding, JSON decoding, dropping the line breaks.
    {"every byte percent-escaped",
     [](const SignIn& s) { return "xdg-open: cannot open " + EscapeEach(s.url, "%%%02X") + "\n"; }},
    {"every byte JSON-escaped, parameters listed",
     [](const SignIn& s) {
         return "{\"client_id\":\"" + EscapeEach(s.key, "\\u%04x") + "\"}\n{\"state\":\"" +
                EscapeEach(s.state, "\\u%04x") + "\"}\n";
     }},
    {"wrapped at 6", [](const SignIn& s) { return Wrapped("gio: " + s.url + ": Operation not supported", 6); }},
    {"wrapped at 60", [](const SignIn& s) { return Wrapped("gio: " + s.url + ": Operation not supported", 60); }},
    {"wrapped at 80",
     [](const SignIn& s) {
         return Wrapped("/usr/bin/xdg-open: 882: no method available for opening '" + s.url + "'", 80);
     }},
};

// The logged text as a reader decodes it: blanks and line joins dropped, JSON and percent escapes decoded
// until none is left.
std::string Decoded(std::string text) {
    // The summarizer joins lines with "; ", so dropping spaces and semicolons rejoins a secret
    // that wrapping split across lines.
    std::erase_if(text, [](char c) { return c == ' ' || c == ';'; });
    // Decoding repeats until a pass changes nothing, so layered escapes come apart: "%2541"
    // becomes "%41" and then "A". Each decode shortens the text, so the loop ends.
    for (std::string previous; previous != text;) {
        previous = text;
        std::string decoded;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const std::string_view rest = std::string_view(text).substr(at, 6);
            if (rest.size() == 6 && rest.starts_with("\\u") && std::isxdigit(static_cast<unsigned char>(rest[2]))) {
                decoded += static_cast<char>(std::stoi(std::string(rest.substr(2)), nullptr, 16));
                at += 5;
            } else if (rest.starts_with("\\/")) {
                decoded += '/';
                ++at;
            } else if (rest.size() >= 3 && rest[0] == '%' && std::isxdigit(static_cast<unsigned char>(rest[1])) &&
                       std::isxdigit(static_cast<unsigned char>(rest[2]))) {
                decoded += static_cast<char>(std::stoi(std::string(rest.substr(1, 2)), nullptr, 16));
                at += 2;
            } else {
                decoded += text[at];
            }
        }
        text = std::move(decoded);
    }
    return text;
}

// The longest run of secret in the logged text, read as it is and decoded.
std::size_t LongestRunOf(const std::string& secret, const std::string& summary) {
    // longest carries over between the two texts, so the result is the longest run found in either
    // of them.
    std::size_t longest = 0;
    for (const std::string& logged : {summary, Decoded(summary)}) {
        for (std::size_t from = 0; from < secret.size(); ++from) {
            // Only lengths beyond the best so far are tried. A miss stops extending from this
            // start, since any longer run from here contains the missed one.
            for (std::size_t length = longest + 1; from + length <= secret.size(); ++length) {
                if (logged.find(secret.substr(from, length)) == std::string::npos)
                    break;
                longest = length;
            }
        }
    }
    return longest;
}

// No 8 bytes of the client id or the state reach the log in any form; a URL repeated as one word keeps the
// opener's words.
TEST(BrowserLaunch, NoFormOfTheSignInUrlLeavesAPartOfItsSecretsInTheSummary) {
    // A 32-character key and a 43-character state, the same lengths the random runs below draw.
    const SignIn fixed = MakeSignIn("Zq3RkT8wLmN4vB7xC2yH6pJ9sD1fG5aE", "kM5cO9oH2uB4kC5zQ4qA0kX3kJ5pZ0sO6hT7bK5pM7e");
    for (const auto& [form, errors] : UrlForms) {
        const std::string summary = SummarizeOpenerErrors(errors(fixed), fixed.url);
        EXPECT_LT(LongestRunOf(fixed.key, summary), OpenerLeakWindowBytes) << form << ": " << summary;
        EXPECT_LT(LongestRunOf(fixed.state, summary), OpenerLeakWindowBytes) << form << ": " << summary;
    }
    // The two plain forms must also read sensibly: the URL is replaced while the opener's own
    // words stay.
    EXPECT_EQ(SummarizeOpenerErrors(UrlForms[0].second(fixed), fixed.url), NoMethod + "<URL>'");
    EXPECT_EQ(SummarizeOpenerErrors(UrlForms[1].second(fixed), fixed.url), "gio: <URL> Operation not supported");

    // The fixed seed makes the 300 random runs the same on every run of the test.
    std::mt19937 random(34);
    const std::string keyDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The state alphabet adds '-' and '_' to the key's letters and digits.
    const std::string stateDigits = keyDigits + "-_";
    const auto draw = [&random](const std::string& digits, std::size_t count) {
        std::string drawn;
        for (std::size_t i = 0; i < count; ++i)
            drawn += digits[std::uniform_int_distribution<std::size_t>(0, digits.size() - 1)(random)];
        return drawn;
    };
    for (int run = 0; run < 300; ++run) {
        const SignIn signIn = MakeSignIn(draw(keyDigits, 32), draw(stateDigits, 43));
        // Wrapping on top of each form splits secrets, and the escapes holding them, at a random
        // column from 12 to 130.
        const std::size_t width = std::uniform_int_distribution<std::size_t>(12, 130)(random);
        for (const auto& [form, errors] : UrlForms) {
            const std::string summary = SummarizeOpenerErrors(Wrapped(errors(signIn), width), signIn.url);
            // ASSERT stops at the first failing run, so one fault does not print hundreds of
            // summaries.
            ASSERT_LT(std::max(LongestRunOf(signIn.key, summary), LongestRunOf(signIn.state, summary)),
                      OpenerLeakWindowBytes)
                << form << ", wrapped at " << width << ": " << summary;
        }
    }
}

// Only the secrets count: an opener's ordinary words that name the public callback page, its host or its
// path are kept, and so are words beyond ASCII.
TEST(BrowserLaunch, OrdinaryOpenerWordsBesideTheRealSignInUrlAreKept) {
    const SignIn signIn = MakeSignIn("Zq3RkT8wLmN4vB7xC2yH6pJ9sD1fG5aE", "kM5cO9oH2uB4kC5zQ4qA0kX3kJ5pZ0sO6hT7bK5pM7e");
    const std::vector<std::string> messages{
        "gio: Operation not supported",
        "xdg-open: the portal's callback did not answer in time",
        "kfmclient: callback handler for the session is missing",
        "firefox: could not resolve auth.vantoraticker.com",
        "chromium: the vantoraticker profile is locked by another process",
        "opener: oauth/schwab handler is not registered",
        "Opening in existing browser session.",
        "Ouverture dans une session existante \xe2\x80\x94 nouvel onglet",
        "\xe6\x97\xa2\xe5\xad\x98\xe3\x81\xae\xe3\x83\x96\xe3\x83\xa9\xe3\x82\xa6\xe3\x82\xb6\xe3\x81\xa7\xe9\x96"
        "\x8b\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x99",
        "Failed to open a connection to the callback relay: auth.vantoraticker.com refused",
    };
    // Each message must come out unchanged apart from its trailing newline.
    for (const std::string& message : messages)
        EXPECT_EQ(SummarizeOpenerErrors(message + "\n", signIn.url), message);
}

}  // namespace
