#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/FramePacing.h"
#include "ui/StatusLine.h"

using namespace std::chrono_literals;

namespace {

// A pacing that has drawn its start-up frames and been quiet since `start`.
FramePacing Settled(FramePacing::Clock::time_point start) {
    FramePacing pacing;
    for (int i = 0; i < FramePacing::FramesAfterActivity; ++i) {
        pacing.NoteDrawn(start);
    }
    return pacing;
}

const FramePacing::Clock::time_point T0 = FramePacing::Clock::time_point{} + 1h;

TEST(FramePacing, InputDrawsAtOnceAndForAFewFramesAfter) {
    FramePacing pacing = Settled(T0);
    EXPECT_FALSE(pacing.ShouldDraw(T0 + 1ms, false));
    pacing.NoteActivity();
    for (int i = 0; i < FramePacing::FramesAfterActivity; ++i) {
        EXPECT_TRUE(pacing.ShouldDraw(T0 + 1ms, false));
        EXPECT_EQ(pacing.WaitBeforeNextFrame(T0 + 1ms, false), 0ms);
        pacing.NoteDrawn(T0 + 1ms);
    }
    EXPECT_FALSE(pacing.ShouldDraw(T0 + 2ms, false));
}

TEST(FramePacing, DataDrawsAtMostTenTimesASecondThenOnceMoreToClearHighlights) {
    FramePacing pacing = Settled(T0 - 1s);
    auto now = T0;
    int drawn = 0;
    // A stream of 100 snapshots a second for one second; the first draws at once.
    for (int tick = 0; tick < 100; ++tick, now += 10ms) {
        pacing.NoteData();
        if (pacing.ShouldDraw(now, false)) {
            pacing.NoteDrawn(now);
            ++drawn;
        }
    }
    EXPECT_EQ(drawn, 10);
    // The stream stops: a frame for the last snapshots, one more to clear their highlights, then quiet.
    EXPECT_EQ(pacing.WaitBeforeNextFrame(now, false), 0ms);
    pacing.NoteDrawn(now);
    EXPECT_EQ(pacing.WaitBeforeNextFrame(now, false), FramePacing::DataInterval);
    pacing.NoteDrawn(now + FramePacing::DataInterval);
    EXPECT_EQ(pacing.WaitBeforeNextFrame(now + FramePacing::DataInterval, false), FramePacing::Heartbeat);
}

TEST(FramePacing, AnIdleLoopSleepsUntilTheHeartbeatOrTheCursorBlink) {
    FramePacing pacing = Settled(T0);
    EXPECT_EQ(pacing.WaitBeforeNextFrame(T0, false), FramePacing::Heartbeat);
    EXPECT_EQ(pacing.WaitBeforeNextFrame(T0 + 1200us, false), FramePacing::Heartbeat - 1ms);  // rounded up
    EXPECT_EQ(pacing.WaitBeforeNextFrame(T0, true), FramePacing::CursorBlink);
    EXPECT_TRUE(pacing.ShouldDraw(T0 + FramePacing::Heartbeat, false));
    EXPECT_TRUE(pacing.ShouldDraw(T0 + FramePacing::CursorBlink, true));
    EXPECT_EQ(pacing.WaitBeforeNextFrame(T0 + FramePacing::Heartbeat + 1s, false), 0ms);
}

TEST(FramePacing, InputFramesShowPendingDataWithoutExtraDataFrames) {
    FramePacing pacing = Settled(T0);
    pacing.NoteData();
    pacing.NoteActivity();
    for (int i = 0; i < FramePacing::FramesAfterActivity; ++i) {
        EXPECT_TRUE(pacing.ShouldDraw(T0 + 1ms, false));
        pacing.NoteDrawn(T0 + 1ms);
    }
    // The first input frame showed the data, the next cleared its highlights.
    EXPECT_EQ(pacing.WaitBeforeNextFrame(T0 + 1ms, false), FramePacing::Heartbeat);
}

TEST(FramePacing, ARetryCountdownDrawsOnceEachTimeItsNumberChanges) {
    FramePacing pacing = Settled(T0);
    const std::optional<RetryNotice> notice = RetryNotice{"Connection lost", T0 + 3500ms};
    std::vector<std::string> shown;
    auto now = T0;
    // The loop as it runs while nothing else happens: it notes the next change after the last frame,
    // draws when a frame is due and otherwise sleeps until one is.
    for (int pass = 0; pass < 30 && now < T0 + 10s; ++pass) {
        pacing.NoteChangeAt(NextCountdownChange("Connection lost", notice, pacing.LastDrawn()));
        if (pacing.ShouldDraw(now, false)) {
            pacing.NoteDrawn(now);
            shown.push_back(StatusLineText("Connection lost", notice, now));
            continue;
        }
        now += pacing.WaitBeforeNextFrame(now, false);
    }
    const std::vector<std::string> expected{
        "Connection lost \u2014 next try in 3 s",  // at 3 s left, when "4 s" would turn to "3 s"
        "Connection lost \u2014 next try in 2 s",  "Connection lost \u2014 next try in 1 s",
        "Connection lost \u2014 trying again now",
        "Connection lost \u2014 trying again now",  // the heartbeat, 5 s later
    };
    EXPECT_EQ(shown, expected);
    // Another status text leaves the countdown out and asks for no frame.
    EXPECT_EQ(StatusLineText("Refused", notice, T0), "Refused");
    EXPECT_FALSE(NextCountdownChange("Refused", notice, T0));
}

}  // namespace
