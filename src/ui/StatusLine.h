#pragma once
// Owns the status line's words while a provider waits to try again: the failure's text followed by
// the time left until the next try, counted down as the frames are drawn.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// A provider's retry: the text it was published with and when its next try starts.
struct RetryNotice {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

// " — next try in 8 s", in whole seconds rounded up; " — trying again now" once the time has come.
std::string RetryCountdownText(std::chrono::steady_clock::duration remaining);

// The status text, followed by the countdown while the notice belongs to that very text.
std::string StatusLineText(std::string_view statusText, const std::optional<RetryNotice>& notice,
                           std::chrono::steady_clock::time_point now);

// When the countdown shown with the status text next changes; nothing while none is counting.
std::optional<std::chrono::steady_clock::time_point> NextCountdownChange(std::string_view statusText,
                                                                         const std::optional<RetryNotice>& notice,
                                                                         std::chrono::steady_clock::time_point now);
