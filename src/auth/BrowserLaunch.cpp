#include "auth/BrowserLaunch.h"

namespace {

bool StartsWithHttpsIgnoringCase(std::string_view url) {
    constexpr std::string_view Scheme = "https://";
    if (url.size() < Scheme.size())
        return false;
    for (std::size_t index = 0; index < Scheme.size(); ++index) {
        char c = url[index];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != Scheme[index])
            return false;
    }
    return true;
}

}  // namespace

bool ValidateBrowserUrl(std::string_view url) {
    if (url.size() < 9 || url.size() > BrowserUrlMaxBytes || !StartsWithHttpsIgnoringCase(url))
        return false;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (!(byte == '!' || (byte >= 0x24 && byte <= 0x5B) || (byte >= 0x5D && byte <= 0x7E)))
            return false;
    }
    const std::string_view rest = url.substr(8);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    return !authority.empty() && authority.find('@') == std::string_view::npos;
}

BrowserLaunchResult OpenInBrowser(std::string_view url, BrowserLauncher* launcher) {
    if (!ValidateBrowserUrl(url))
        return BrowserLaunchResult::UrlRejected;
    if (launcher == nullptr || !launcher->Launch(url))
        return BrowserLaunchResult::LaunchFailed;
    return BrowserLaunchResult::Opened;
}
