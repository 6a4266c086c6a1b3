#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class BrowserLaunchResult : std::uint8_t { Opened = 0, UrlRejected = 1, LaunchFailed = 2 };

inline constexpr std::size_t BrowserUrlMaxBytes = 4096;

// A plain https URL of 9-4096 printable bytes without space, '"', '#' or backslash, and an authority
// without user information.
bool ValidateBrowserUrl(std::string_view url);

// What became of one launch: the page counts as opened once the opener has ended well or is still
// running (a browser started in the foreground) after a short while.
struct BrowserLaunchOutcome {
    std::uint64_t launch = 0;
    bool opened = false;
    std::string reason;  // when not opened: why, naming the opener; never the URL
};

// Opens a URL in the user's browser; the URL carries the OAuth state, so it must not be kept beyond its
// launch's outcome.
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    // Called only with a URL that passed ValidateBrowserUrl. Starts the opener and returns at once with
    // the launch's number (never 0), whose outcome TakeOutcome gives later; 0 when the opener could not
    // be started, with failure saying why and naming it.
    virtual std::uint64_t Launch(std::string_view url, std::string& failure) = 0;
    // Never waits: the next outcome that is known, oldest first; false when none is.
    virtual bool TakeOutcome(BrowserLaunchOutcome& outcome) = 0;
};

// Checks the URL, then launches it. Opened means the opener started as launch; on LaunchFailed,
// failure says why.
BrowserLaunchResult OpenInBrowser(std::string_view url, BrowserLauncher* launcher, std::uint64_t& launch,
                                  std::string& failure);
