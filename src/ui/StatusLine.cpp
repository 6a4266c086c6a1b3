/*
 * Builds the status line's words and its retry countdown. The " — next try in N s" suffix is
 * appended only while the notice's text equals the current status text. NextCountdownChange
 * returns the instant at which that suffix will next read differently.
 */
#include "ui/StatusLine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Requires non-empty text and an exact match, so a newer or empty status hides an old notice's
// countdown.
bool Counting(std::string_view statusText, const std::optional<RetryNotice>& notice) {
    return notice && !statusText.empty() && statusText == notice->text;
}

}  // namespace

std::string RetryCountdownText(Clock::duration remaining) {
    if (remaining <= Clock::duration::zero()) {
        return " \u2014 trying again now";
    }
    // Rounding up means 0.2 s left still reads "1 s".
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(remaining).count();
    return " \u2014 next try in " + std::to_string(seconds) + " s";
}

std::string StatusLineText(std::string_view statusText, const std::optional<RetryNotice>& notice,
                           Clock::time_point now) {
    std::string line(statusText);
    if (Counting(statusText, notice)) {
        line += RetryCountdownText(notice->at - now);
    }
    return line;
}

std::optional<Clock::time_point> NextCountdownChange(std::string_view statusText,
                                                     const std::optional<RetryNotice>& notice, Clock::time_point now) {
    if (!Counting(statusText, notice) || notice->at <= now) {
        return std::nullopt;
    }
    // The shown number n (rounded up) drops to n - 1 once n - 1 seconds are left; at zero it reads "now".
    const auto shown = std::chrono::ceil<std::chrono::seconds>(notice->at - now);
    // With 2.3 s left, shown is 3 s and the result is at - 2 s, 0.3 s from now, when the text
    // turns to "2 s".
    return notice->at - (shown - std::chrono::seconds(1));
}
