#pragma once

#include <chrono>

// Decides whether a pass of the loop draws a frame. A frame is drawn when something may have
// changed (input, a window event, a snapshot, a request carried out) and for a few passes after
// it, so popups and the one-frame highlights settle; otherwise only a slow heartbeat keeps blinking
// cursors and clocks honest. An idle window then costs next to nothing.
class FramePacing {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int FramesAfterActivity = 3;
    static constexpr std::chrono::milliseconds Heartbeat{500};

    void NoteActivity() { pendingFrames_ = FramesAfterActivity; }

    bool ShouldDraw(Clock::time_point now) const { return pendingFrames_ > 0 || now - lastDrawn_ >= Heartbeat; }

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
