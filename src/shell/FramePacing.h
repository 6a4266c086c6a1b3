#pragma once
// Owns when the main loop draws a frame and how long it sleeps between passes.

#include <algorithm>
#include <chrono>
#include <optional>

// Decides whether a pass of the loop draws a frame, and how long the loop may sleep after a pass
// that drew nothing. Input, a window event or a request carried out draws at once and for a few
// passes after it, so popups settle. New market data draws at most once per DataInterval: each
// such frame shows the newest values, and one more frame an interval later clears the highlights
// it showed. A countdown on screen draws when its number changes. Otherwise a focused text field
// redraws for its blinking cursor, and a slow heartbeat catches anything else. On software rendering a frame costs tens
// of milliseconds of CPU (more under the blurred modal), so neither an idle window nor a busy market may draw at
// display rate.
class FramePacing {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int FramesAfterActivity = 3;
    static constexpr std::chrono::milliseconds DataInterval{100};
    static constexpr std::chrono::milliseconds Heartbeat{5000};
    static constexpr std::chrono::milliseconds CursorBlink{500};

    // heartbeat: how long an idle window waits between frames (tests lengthen it, so only a wake can
    // end an idle wait).
    explicit FramePacing(std::chrono::milliseconds heartbeat = Heartbeat) : heartbeat_(heartbeat) {}
    std::chrono::milliseconds HeartbeatInterval() const { return heartbeat_; }

    void NoteActivity() { pendingFrames_ = FramesAfterActivity; }

    // A snapshot reached the workspace: a frame for it, then one to clear its highlights.
    void NoteData() { dataFrames_ = 2; }

    // When something shown next changes by itself (a countdown) after the last frame: a frame then.
    // Nothing: no such change is pending.
    void NoteChangeAt(std::optional<Clock::time_point> when) { changeAt_ = when.value_or(Clock::time_point::max()); }
    Clock::time_point LastDrawn() const { return lastDrawn_; }

    bool ShouldDraw(Clock::time_point now, bool textInputActive) const { return NextFrameDue(textInputActive) <= now; }

    void NoteDrawn(Clock::time_point now) {
        lastDrawn_ = now;
        if (pendingFrames_ > 0) {
            --pendingFrames_;
        }
        if (dataFrames_ > 0) {
            --dataFrames_;
        }
        if (changeAt_ <= now) {
            changeAt_ = Clock::time_point::max();
        }
    }

    // How long the loop may wait for an event before the next frame is due; zero when it is due.
    std::chrono::milliseconds WaitBeforeNextFrame(Clock::time_point now, bool textInputActive) const {
        const Clock::time_point due = NextFrameDue(textInputActive);
        if (due <= now) {
            return std::chrono::milliseconds(0);
        }
        // Rounded up, so the loop never wakes just before the frame is due and spins.
        return std::chrono::ceil<std::chrono::milliseconds>(due - now);
    }

private:
    Clock::time_point NextFrameDue(bool textInputActive) const {
        if (pendingFrames_ > 0) {
            return Clock::time_point::min();
        }
        Clock::time_point due = lastDrawn_ + (textInputActive ? CursorBlink : heartbeat_);
        if (dataFrames_ > 0) {
            due = std::min(due, lastDrawn_ + DataInterval);
        }
        return std::min(due, changeAt_);
    }

    std::chrono::milliseconds heartbeat_;
    int pendingFrames_ = FramesAfterActivity;
    int dataFrames_ = 0;
    Clock::time_point changeAt_ = Clock::time_point::max();  // max: no change pending
    Clock::time_point lastDrawn_{};
};
