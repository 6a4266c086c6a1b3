/*
 * Checks a sign-in URL against a narrow https form and only then passes it to the set opener. It
 * reports a rejected URL, a failed start or a started launch with the number the opener gave.
 */
#include "auth/BrowserLaunch.h"

#include "broker/schwab/AsciiCase.h"

bool ValidateBrowserUrl(std::string_view url) {
    if (url.size() < 9 || url.size() > BrowserUrlMaxBytes ||
        !vantora::broker::EqualsIgnoringAsciiCase(url.substr(0, 8), "https://"))
        return false;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Allows '!' and 0x24 to 0x7E except backslash, so controls, space, '"', '#', backslash
        // and every non-ASCII byte fail.
        if (!(byte == '!' || (byte >= 0x24 && byte <= 0x5B) || (byte >= 0x5D && byte <= 0x7E)))
            return false;
    }
    const std::string_view rest = url.substr(8);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    return !authority.empty() && authority.find('@') == std::string_view::npos;
}

BrowserLaunchResult OpenInBrowser(std::string_view url, BrowserLauncher* launcher, std::uint64_t& launch,
                                  std::string& failure) {
    // launch is cleared first so every failure path leaves it 0.
    launch = 0;
    if (!ValidateBrowserUrl(url))
        return BrowserLaunchResult::UrlRejected;
    if (launcher == nullptr) {
        failure = "no browser opener is set up";
        return BrowserLaunchResult::LaunchFailed;
    }
    launch = launcher->Launch(url, failure);
    if (launch == 0)
        return BrowserLaunchResult::LaunchFailed;
    return BrowserLaunchResult::Opened;
}
