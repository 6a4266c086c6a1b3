#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/speech/SdlAudioOutput.h"

namespace vantora::platform::linux {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A grace no loaded machine exhausts: a wait expected to end as played must not time out instead.
constexpr std::chrono::milliseconds LongGrace = std::chrono::seconds(30);

std::vector<float> Tone(int sampleRate, double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(sampleRate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3F * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    }
    return samples;
}

// The device the output opened, found through SDL's public status call.
SDL_AudioDeviceID PlayingDevice() {
    for (SDL_AudioDeviceID id = 1; id < 64; ++id) {
        if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING) {
            return id;
        }
    }
    return 0;
}

// One test, because SDL's audio state is process-wide: the fallback must come first.
TEST(SdlAudioOutput, FallsBackToTheDummyDriverAndPlaysInRealTime) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    SdlAudioOutput output;
    EXPECT_FALSE(output.Begin(22050));  // not prepared yet
    ASSERT_TRUE(output.Prepare());
    ASSERT_NE(SDL_GetCurrentAudioDriver(), nullptr);
    EXPECT_EQ(std::string(SDL_GetCurrentAudioDriver()), "dummy");

    // A whole utterance plays for its length at least (played in real time, not dropped), at either
    // player's rate.
    for (const int rate : {22050, 24000}) {
        ASSERT_TRUE(output.Begin(rate));
        ASSERT_TRUE(output.Write(Tone(rate, 0.4)));
        const auto started = Clock::now();
        EXPECT_EQ(output.Finish(LongGrace), PlaybackResult::Played);
        EXPECT_GT(Clock::now() - started, 250ms) << rate;
    }

    // Stop from another thread ends the wait long before the two minutes of audio have played, and
    // later writes are dropped.
    ASSERT_TRUE(output.Begin(24000));
    ASSERT_TRUE(output.Write(Tone(24000, 120.0)));
    std::thread stopper([&output] {
        std::this_thread::sleep_for(100ms);
        output.Stop();
    });
    const auto started = Clock::now();
    EXPECT_EQ(output.Finish(LongGrace), PlaybackResult::Stopped);
    EXPECT_LT(Clock::now() - started, 30s);
    stopper.join();
    EXPECT_TRUE(output.Write(Tone(24000, 1.0)));
    EXPECT_EQ(output.Finish(2000ms), PlaybackResult::Stopped);

    // The next utterance plays normally again.
    ASSERT_TRUE(output.Begin(24000));
    ASSERT_TRUE(output.Write(Tone(24000, 0.1)));
    EXPECT_EQ(output.Finish(LongGrace), PlaybackResult::Played);

    // A device that stops taking audio, as behind a stalled sound server, ends the wait once the
    // queued audio and the grace have passed; the rest is dropped rather than heard late.
    const SDL_AudioDeviceID device = PlayingDevice();
    ASSERT_NE(device, 0u);
    ASSERT_TRUE(output.Begin(24000));
    ASSERT_TRUE(output.Write(Tone(24000, 0.3)));
    SDL_PauseAudioDevice(device, 1);
    const auto stalled = Clock::now();
    EXPECT_EQ(output.Finish(200ms), PlaybackResult::TimedOut);
    EXPECT_GE(Clock::now() - stalled, 450ms);
    SDL_PauseAudioDevice(device, 0);
    EXPECT_TRUE(output.Write(Tone(24000, 1.0)));
    EXPECT_EQ(output.Finish(2000ms), PlaybackResult::Stopped);
    ASSERT_TRUE(output.Begin(24000));
    ASSERT_TRUE(output.Write(Tone(24000, 0.1)));
    EXPECT_EQ(output.Finish(LongGrace), PlaybackResult::Played);
}

}  // namespace
}  // namespace vantora::platform::linux
