#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/BrowserLaunch.h"
#include "auth/OpenerErrorSummary.h"

namespace {

TEST(BrowserLaunch, UrlRules) {
    const std::string longest = "https://h/" + std::string(BrowserUrlMaxBytes - 10, 'p');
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
    std::uint64_t Launch(std::string_view url, std::string& failure) override {
        urls.emplace_back(url);
        if (!succeed)
            failure = "the opener failed";
        return succeed ? urls.size() : 0;
    }
    bool TakeOutcome(BrowserLaunchOutcome&) override { return false; }
};

TEST(BrowserLaunch, OnlyCheckedUrlsReachTheLauncher) {
    RecordingLauncher launcher;
    std::string failure;
    std::uint64_t launch = 9;
    EXPECT_EQ(OpenInBrowser("http://host/", &launcher, launch, failure), BrowserLaunchResult::UrlRejected);
    EXPECT_EQ(launch, 0u);
    EXPECT_TRUE(launcher.urls.empty());
    EXPECT_EQ(OpenInBrowser("https://host/", &launcher, launch, failure), BrowserLaunchResult::Opened);
    EXPECT_EQ(launch, 1u);
    launcher.succeed = false;
    EXPECT_EQ(OpenInBrowser("https://host/", &launcher, launch, failure), BrowserLaunchResult::LaunchFailed);
    EXPECT_EQ(launch, 0u);
    EXPECT_EQ(failure, "the opener failed");
    EXPECT_EQ(OpenInBrowser("https://host/", nullptr, launch, failure), BrowserLaunchResult::LaunchFailed);
}

// The opener repeats the URL it was given, which holds the OAuth state and the client id.
TEST(BrowserLaunch, OpenerErrorsAreSummarizedWithoutTheUrl) {
    const std::string url = "https://api.schwabapi.com/v1/oauth/authorize?client_id=KEY&state=STATE";
    const std::string tried = "/usr/bin/xdg-open: 882: lynx: not found\n";
    std::string manyTries;
    for (int i = 0; i < 20; ++i)
        manyTries += tried;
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
        {"ouvert\xc3\xa9\x1b[0m\r", "ouvert?? [0m"},
        {"", ""},
        {"\n \n", ""},
    };
    for (const auto& [errors, summary] : cases)
        EXPECT_EQ(SummarizeOpenerErrors(errors), summary) << errors;

    // The reason comes last: the last lines that fit are kept, and a last line too long alone is cut.
    const std::string kept = SummarizeOpenerErrors(manyTries + "gio: " + url + ": no handler");
    EXPECT_LE(kept.size(), OpenerReasonMaxBytes);
    EXPECT_TRUE(kept.starts_with("/usr/bin/xdg-open")) << kept;
    EXPECT_TRUE(kept.ends_with("lynx: not found; gio: <URL> no handler")) << kept;
    const std::string cut = SummarizeOpenerErrors(tried + std::string(1000, 'x') + " " + url);
    EXPECT_EQ(cut, std::string(OpenerReasonMaxBytes - 3, 'x') + "...");
}

}  // namespace
