#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/BrowserLaunch.h"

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
    bool Launch(std::string_view url, std::string& failure) override {
        urls.emplace_back(url);
        if (!succeed)
            failure = "the opener failed";
        return succeed;
    }
    void CollectFinishedLaunches() override {}
};

TEST(BrowserLaunch, OnlyCheckedUrlsReachTheLauncher) {
    RecordingLauncher launcher;
    std::string failure;
    EXPECT_EQ(OpenInBrowser("http://host/", &launcher, failure), BrowserLaunchResult::UrlRejected);
    EXPECT_TRUE(launcher.urls.empty());
    EXPECT_EQ(OpenInBrowser("https://host/", &launcher, failure), BrowserLaunchResult::Opened);
    launcher.succeed = false;
    EXPECT_EQ(OpenInBrowser("https://host/", &launcher, failure), BrowserLaunchResult::LaunchFailed);
    EXPECT_EQ(failure, "the opener failed");
    EXPECT_EQ(OpenInBrowser("https://host/", nullptr, failure), BrowserLaunchResult::LaunchFailed);
}

}  // namespace
