#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class BrowserLaunchResult : std::uint8_t { Opened = 0, UrlRejected = 1, LaunchFailed = 2 };

inline constexpr std::size_t BrowserUrlMaxBytes = 4096;

// A plain https URL of 9-4096 printable bytes without space, '"', '#' or backslash, and an authority
// without user information.
bool ValidateBrowserUrl(std::string_view url);

// Opens a URL in the user's browser; the URL carries the OAuth state, so it must not be kept.
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    // Called only with a URL that passed ValidateBrowserUrl. On failure, says why and names the opener.
    virtual bool Launch(std::string_view url, std::string& failure) = 0;
    // Collects launchers that have ended; the shell calls it once per pass.
    virtual void CollectFinishedLaunches() = 0;
};

// Checks the URL, then launches it; on LaunchFailed, failure says why.
BrowserLaunchResult OpenInBrowser(std::string_view url, BrowserLauncher* launcher, std::string& failure);
