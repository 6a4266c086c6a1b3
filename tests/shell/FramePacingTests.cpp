#include <gtest/gtest.h>

#include "shell/FramePacing.h"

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

}  // namespace
