#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "speech/SpeechService.h"
#include "speech/SpeechTestRequests.h"

namespace vantora::speech {
namespace {

using namespace std::chrono_literals;

// The production engines end to end: espeak-ng into SDL's dummy audio driver.
TEST(SpeechServiceSystemTest, AnnouncesThroughTheSystemVoiceAndStopsCleanly) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SpeechService service(SpeechService::DefaultDependencies());
    ASSERT_TRUE(service.Start());

    SpeechRequest request = testing::SpeakableRequest("AAPL", 187.25);
    request.interval = 1;
    service.UpdateRequests({request});
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(service.HasFailed());

    service.CancelAll();
    EXPECT_FALSE(service.HasFailed());
    request.voiceId = "espeak-ng:does-not-exist";
    service.UpdateRequests({request});
    // An unknown system voice fails its selection, which ends the worker as failed.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!service.HasFailed() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(service.HasFailed());
    service.Stop();
}

}  // namespace
}  // namespace vantora::speech
