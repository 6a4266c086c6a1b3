#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/linux/speech/EspeakSpeechVoice.h"
#include "platform/linux/speech/SdlAudioOutput.h"
#include "speech/SpeechService.h"
#include "speech/SpeechTestRequests.h"

namespace vantora::speech {
namespace {

using namespace std::chrono_literals;

// SDL's output with a count of what reached it, so the test knows something was really spoken.
class CountingOutput final : public platform::linux::AudioOutput {
public:
    bool Prepare() override { return output_.Prepare(); }
    bool Begin(int sampleRate) override { return output_.Begin(sampleRate); }
    bool Write(std::span<const float> samples) override {
        samples_ += samples.size();
        return output_.Write(samples);
    }
    platform::linux::PlaybackResult Finish(std::chrono::milliseconds grace) override {
        const auto result = output_.Finish(grace);
        if (result == platform::linux::PlaybackResult::Played) {
            ++played_;
        }
        return result;
    }
    void Stop() override { output_.Stop(); }

    std::size_t Samples() const { return samples_.load(); }
    int Played() const { return played_.load(); }

private:
    platform::linux::SdlAudioOutput output_;
    std::atomic<std::size_t> samples_{0};
    std::atomic<int> played_{0};
};

// The production engines end to end: espeak-ng into SDL's dummy audio driver.
TEST(SpeechServiceSystemTest, AnnouncesThroughTheSystemVoiceAndStopsCleanly) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto output = std::make_shared<CountingOutput>();
    SpeechServiceDependencies dependencies = SpeechService::DefaultDependencies();
    dependencies.createSystemVoice = [output]() -> std::unique_ptr<SystemSpeechVoice> {
        return platform::linux::EspeakSpeechVoice::Create(output);
    };
    SpeechService service(std::move(dependencies));
    ASSERT_TRUE(service.Start());

    SpeechRequest request = testing::SpeakableRequest("AAPL", 187.25);
    request.interval = 1;
    service.UpdateRequests({request});
    // An announcement of "A A P L, Last 187 point 25" lasts well over half a second at 22050 Hz.
    const auto spoken = std::chrono::steady_clock::now() + 30s;
    while (output->Played() == 0 && !service.HasFailed() && std::chrono::steady_clock::now() < spoken) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(output->Played(), 1);
    EXPECT_GT(output->Samples(), 11025u);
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
