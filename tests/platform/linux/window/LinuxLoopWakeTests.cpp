#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/linux/window/LinuxLoopWake.h"

using vantora::platform::linux::LinuxLoopWake;

namespace {

int SDLCALL KeepEveryEvent(void*, SDL_Event*) {
    return 1;
}

// SDL's event queue alone: no display is needed.
class LinuxLoopWakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        ASSERT_TRUE(wake.Register());
    }
    void TearDown() override {
        SDL_SetEventFilter(nullptr, nullptr);
        SDL_Quit();
    }

    int QueuedWakes() const {
        SDL_Event probe{};
        int count = 0;
        while (SDL_PeepEvents(&probe, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
            count += wake.Take(probe) ? 1 : 0;
        }
        return count;
    }

    LinuxLoopWake wake;
};

// A wake pushed while the program starts can be dropped by SDL before the loop runs: the keyboard
// hook's event filter empties the queue as it is installed.
TEST_F(LinuxLoopWakeTest, AWakeSdlDroppedNeverSilencesTheNextAndWakesNeverPileUp) {
    const struct {
        const char* what;
        std::function<void()> drop;
    } drops[] = {
        {"an event filter installed", [] { SDL_SetEventFilter(KeepEveryEvent, nullptr); }},
        {"the queue flushed", [] { SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); }},
    };
    for (const auto& drop : drops) {
        SCOPED_TRACE(drop.what);
        wake.Wake();
        drop.drop();
        ASSERT_EQ(QueuedWakes(), 0);

        wake.Wake();
        wake.Wake();
        wake.Wake();
        EXPECT_EQ(QueuedWakes(), 1);
        wake.Wake();
        EXPECT_EQ(QueuedWakes(), 1);
    }
}

// The loop as the program runs it: take the queued wakes, then look for new data, then sleep. Each
// publication must either be seen by that look or wake the sleep; a lost one stalls the loop. The first
// publication's wake is dropped by SDL before the loop takes it, as the keyboard hook's event filter does
// at start: every later publication from the other thread must still wake the loop.
TEST_F(LinuxLoopWakeTest, EveryPublicationFromAnotherThreadWakesASleepingLoop) {
    constexpr int Publications = 300;
    std::atomic<int> published{0};
    std::mutex mutex;
    std::condition_variable seenChanged;
    int seen = 0;
    bool firstWoken = false;
    bool stop = false;

    std::thread publisher([&] {
        for (int next = 1; next <= Publications; ++next) {
            {
                // One publication at a time, so each finds the loop asleep or about to be.
                std::unique_lock lock(mutex);
                seenChanged.wait(lock, [&] { return seen >= next - 1 || stop; });
                if (stop) {
                    return;
                }
            }
            published.store(next);
            wake.Wake();
            if (next == 1) {
                std::lock_guard lock(mutex);
                firstWoken = true;
                seenChanged.notify_all();
            }
        }
    });

    {
        // The first wake is queued; installing a filter empties the queue before the loop takes it.
        std::unique_lock lock(mutex);
        seenChanged.wait(lock, [&] { return firstWoken; });
    }
    SDL_SetEventFilter(KeepEveryEvent, nullptr);

    int stalls = 0;
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event) == 1) {
            wake.Take(event);
        }
        const int now = published.load();
        {
            std::lock_guard lock(mutex);
            seen = now;
        }
        seenChanged.notify_all();
        if (now == Publications) {
            break;
        }
        // Far beyond anything load adds: a lost wake would leave the loop asleep for good.
        if (SDL_WaitEventTimeout(nullptr, 30000) != 1) {
            ++stalls;
            break;
        }
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    seenChanged.notify_all();
    publisher.join();
    EXPECT_EQ(stalls, 0) << "a publication did not wake the loop; " << seen << " of " << Publications << " seen";
}

}  // namespace
