#pragma once

#include <chrono>

// Decides whether a pass of the loop draws a frame. A frame is drawn when something may have
// changed (input, a window event, a snapshot, a request carried out) and for a few passes after
// it, so popups and the one-frame highlights settle. Otherwise a focused text field redraws for its
// blinking cursor, and a slow heartbeat catches anything else. On software rendering a frame costs
// tens of milliseconds of CPU (more under the blurred modal), so an idle window must draw rarely.
class FramePacing {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int FramesAfterActivity = 3;
    static constexpr std::chrono::milliseconds Heartbeat{5000};
    static constexpr std::chrono::milliseconds CursorBlink{500};

    void NoteActivity() { pendingFrames_ = FramesAfterActivity; }

    bool ShouldDraw(Clock::time_point now, bool textInputActive) const {
        return pendingFrames_ > 0 || now - lastDrawn_ >= (textInputActive ? CursorBlink : Heartbeat);
    }

    void NoteDrawn(Clock::time_point now) {
        lastDrawn_ = now;
        if (pendingFrames_ > 0) {
            --pendingFrames_;
        }
    }

private:
    int pendingFrames_ = FramesAfterActivity;
    Clock::time_point lastDrawn_{};
};
