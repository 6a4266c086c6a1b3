// The Kokoro player with the real sherpa-onnx runtime, the real voices, tokens and espeak-ng data,
// and a stand-in model (a 220 Hz tone, 25 ms per phoneme token at speed 1), played through SDL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/speech/CaptureAudioOutput.h"
#include "platform/linux/speech/KokoroFiles.h"
#include "platform/linux/speech/KokoroSpeechPlayer.h"
#include "platform/linux/speech/SdlAudioOutput.h"
#include "speech/NumberWords.h"
#include "speech/VoiceCompletion.h"
#include "support/TemporaryFolder.h"

namespace vantora::platform::linux {
namespace {

using speech::SpeechCompletion;
using speech::SpeechSegment;
using testing::WaitForCompletion;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fundamental the recorded speech must show at pitch level 0, within 5 Hz.
constexpr double ToneHz = 220.0;

// Plays through the SDL output (the dummy driver under test) and keeps a copy of what it was given.
class RecordingSdlOutput final : public AudioOutput {
public:
    bool Prepare() override { return sdl_.Prepare(); }
    // && short-circuits: if the capture refuses Begin the SDL device is never begun, and Write
    // below works the same way.
    bool Begin(int sampleRate) override { return record_.Begin(sampleRate) && sdl_.Begin(sampleRate); }
    bool Write(std::span<const float> samples) override { return record_.Write(samples) && sdl_.Write(samples); }
    PlaybackResult Finish(std::chrono::milliseconds grace) override {
        // The capture is finished first and its result dropped; only the SDL result is returned,
        // and it is also kept so a test can check how the device ended each utterance.
        record_.Finish(grace);
        const PlaybackResult result = sdl_.Finish(grace);
        // Finish and Results can run on different threads, so results_ is read and written only
        // under mutex_.
        std::lock_guard lock(mutex_);
        results_.push_back(result);
        return result;
    }
    void Stop() override {
        record_.Stop();
        sdl_.Stop();
    }
    testing::CaptureAudioOutput& Record() { return record_; }
    // How each utterance's playback on the device ended.
    std::vector<PlaybackResult> Results() const {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    testing::CaptureAudioOutput record_;
    SdlAudioOutput sdl_;
    mutable std::mutex mutex_;
    std::vector<PlaybackResult> results_;
};

// Every test builds its player this way, with the same normalizer and probe program, so cases
// differ only in voice folder and output.
std::unique_ptr<KokoroSpeechPlayer> MakePlayer(const fs::path& base, std::shared_ptr<AudioOutput> output) {
    return KokoroSpeechPlayer::Create({std::move(output), base, &speech::NormalizeKokoroText, KOKORO_PROBE_PROGRAM});
}

// Fractional milliseconds, so a delay under one millisecond still prints instead of truncating to
// 0.
double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

TEST(KokoroRuntime, SpeaksBothVoicesAt24KilohertzAndRecordsTheTimeToTheFirstSample) {
    ASSERT_TRUE(KokoroFilesPresentIn(KOKORO_TEST_VOICE));
    auto output = std::make_shared<RecordingSdlOutput>();
    auto player = MakePlayer(KOKORO_TEST_VOICE, output);
    ASSERT_NE(player, nullptr);

    // Speaker 3, then 16, then 3 again: the first delay includes creating the engine, the later
    // ones show reuse and a switch of voice.
    const std::pair<std::int32_t, const char*> utterances[] = {
        {3, "first utterance, engine created"}, {16, "second utterance"}, {3, "third utterance"}};
    for (const auto& [speaker, what] : utterances) {
        const auto spoken = Clock::now();
        ASSERT_TRUE(player->Speak({{"A A P L", 0}, {"Last 187 point 25", 0}}, speaker, false));
        ASSERT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Finished) << player->FailureText();
        const std::optional<Clock::time_point> first = output->Record().FirstSampleTime();
        // Read and reset before the next Speak, so each pass times only its own first sample.
        output->Record().ResetFirstSampleTime();
        ASSERT_TRUE(first.has_value()) << what;
        std::cout << "Speak to first sample, " << what << " (speaker " << speaker
                  << "): " << Milliseconds(*first - spoken) << " ms\n";
        EXPECT_EQ(output->Record().SampleRate(), 24000);
        const std::vector<float> samples = output->Record().Samples();
        // More than 12000 samples, which is half a second at 24 kHz.
        EXPECT_GT(samples.size(), 24000u / 2) << what;
        EXPECT_NEAR(testing::EstimateFundamentalFrequency(samples, 24000), ToneHz, 5.0) << what;
    }
    EXPECT_FALSE(player->HasFailed());
}

TEST(KokoroRuntime, PitchCueShiftsByHalfAnOctaveWithoutChangingLength) {
    auto output = std::make_shared<RecordingSdlOutput>();
    auto player = MakePlayer(KOKORO_TEST_VOICE, output);
    ASSERT_NE(player, nullptr);
    // Index 0 holds level 0, index 1 the raised level and index 2 the lowered one, following
    // levels.
    double frequency[3] = {};
    std::size_t length[3] = {};
    const std::int32_t levels[3] = {0, 1, -1};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(player->Speak({{"High 6", levels[i]}}, 16, true));
        ASSERT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Finished) << player->FailureText();
        frequency[i] = testing::EstimateFundamentalFrequency(output->Record().Samples(), 24000);
        length[i] = output->Record().Samples().size();
    }
    EXPECT_NEAR(frequency[0], ToneHz, 5.0);
    // Half an octave is a factor of the square root of 2: 220 × 1.414 ≈ 311.1 Hz up and 220 /
    // 1.414 ≈ 155.6 Hz down; the raised tone gets 8 Hz of slack.
    EXPECT_NEAR(frequency[1], ToneHz * std::sqrt(2.0), 8.0);
    EXPECT_NEAR(frequency[2], ToneHz / std::sqrt(2.0), 5.0);
    // Lengths within 2 samples of level 0 show the shift changes pitch but not duration.
    EXPECT_NEAR(static_cast<double>(length[1]), static_cast<double>(length[0]), 2.0);
    EXPECT_NEAR(static_cast<double>(length[2]), static_cast<double>(length[0]), 2.0);
}

TEST(KokoroRuntime, StopCutsTheUtteranceOffWhileItPlays) {
    auto output = std::make_shared<RecordingSdlOutput>();
    auto player = MakePlayer(KOKORO_TEST_VOICE, output);
    ASSERT_NE(player, nullptr);
    // Several seconds of audio at the device's pace.
    std::string longPhrase;
    // Twelve repeats make the utterance long enough to be still playing when Purge runs.
    for (int i = 0; i < 12; ++i) {
        longPhrase += "Last one hundred eighty seven point twenty five, ";
    }
    ASSERT_TRUE(player->Speak({{longPhrase, 0}}, 3, false));
    // Waiting for the first captured sample makes Purge cut off playback instead of racing Speak.
    ASSERT_TRUE(output->Record().WaitForSamples(1, 60s)) << player->FailureText();
    // For example 120000 samples / 24000 = 5 s; with more than that captured, the device, playing
    // in real time, cannot have finished yet.
    const double seconds = static_cast<double>(output->Record().Samples().size()) / 24000.0;
    ASSERT_GT(seconds, 5.0);

    ASSERT_TRUE(player->Purge());
    // Purge reaches the output's Stop exactly once.
    EXPECT_EQ(output->Record().Stops(), 1);
    // The next utterance plays: the device ended the cut-off one as stopped, not played out, and the
    // next one as played.
    ASSERT_TRUE(player->Speak({{"Bid 8", 0}}, 3, false));
    EXPECT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Finished);
    EXPECT_EQ(output->Results(), (std::vector<PlaybackResult>{PlaybackResult::Stopped, PlaybackResult::Played}));
    EXPECT_FALSE(player->HasFailed());
}

// A voice folder whose files link to the test voice, except those a case replaces.
class BrokenVoice {
public:
    // runtime is linked as a whole folder, but model entries are linked one by one so a case can
    // replace a single file without touching the shared test voice.
    explicit BrokenVoice(bool copyEspeakData) {
        const fs::path source = KOKORO_TEST_VOICE;
        fs::create_directory_symlink(source / "runtime", Base() / "runtime");
        fs::create_directories(Base() / "model");
        for (const fs::directory_entry& entry : fs::directory_iterator(source / "model")) {
            const fs::path target = Base() / "model" / entry.path().filename();
            // Cases that write inside espeak-ng-data need a real copy, since an edit through a
            // link would change the test voice for every later test.
            if (entry.path().filename() == "espeak-ng-data" && copyEspeakData) {
                fs::copy(entry.path(), target, fs::copy_options::recursive);
            } else if (entry.is_directory()) {
                fs::create_directory_symlink(entry.path(), target);
            } else {
                fs::create_symlink(entry.path(), target);
            }
        }
    }
    const fs::path& Base() const { return folder_.Path(); }
    // Replaces a linked file by a copy of its own.
    fs::path Own(std::string_view file) const {
        const fs::path path = Base() / file;
        // read_symlink yields the linked file; the link alone is removed and that file is copied
        // into its place, leaving a private file the case can damage.
        const fs::path original = fs::read_symlink(path);
        fs::remove(path);
        fs::copy_file(original, path);
        return path;
    }

private:
    testing::TemporaryFolder folder_;
};

struct BrokenCase {
    const char* what;
    bool copyEspeakData;
    // Runs after the presence check, so the damage it does is what the run must fail on.
    std::function<void(const BrokenVoice&)> breakFolder;
    const char* failure;  // part of the text the user sees
};

// Each of these ends the runtime's process or silences it; none may end this one.
TEST(KokoroRuntime, BrokenFileSetsFailTheVoiceWithATextAndTheProgramGoesOn) {
    const BrokenCase cases[] = {
        {"voices.bin of the wrong size", false,
         [](const BrokenVoice& voice) { fs::resize_file(voice.Own(KokoroVoicesFile), 510 * 256 * 4 * 52); },
         "Corrupted --kokoro-voices"},
        {"model without metadata", false,
         [](const BrokenVoice& voice) {
             // copy_file with default options fails on an existing path, so the link is removed
             // first.
             fs::remove(voice.Base() / KokoroModelFile);
             fs::copy_file(KOKORO_MODEL_WITHOUT_METADATA, voice.Base() / KokoroModelFile);
         },
         "'sample_rate' does not exist in the metadata"},
        {"espeak-ng data of another version", true,
         [](const BrokenVoice& voice) {
             // Opened for both reading and writing, the file is not truncated, and the write
             // replaces only its first four bytes.
             std::fstream phondata(voice.Base() / KokoroEspeakDataFolder / "phondata",
                                   std::ios::in | std::ios::out | std::ios::binary);
             phondata.write("\x00\x00\x00\x00", 4);
         },
         "Wrong version of espeak-ng-data"},
        {"no en_dict", true,
         [](const BrokenVoice& voice) { fs::remove(voice.Base() / KokoroEspeakDataFolder / "en_dict"); },
         "produced no audio"},
    };
    for (const BrokenCase& c : cases) {
        BrokenVoice voice(c.copyEspeakData);
        // Checked before breaking: the run must fail from the damage, not from a file that was
        // never there.
        ASSERT_TRUE(KokoroFilesPresentIn(voice.Base())) << c.what;
        c.breakFolder(voice);
        // A capture with no device: the check is that no utterance reached the output at all.
        auto output = std::make_shared<testing::CaptureAudioOutput>();
        auto player = MakePlayer(voice.Base(), output);
        ASSERT_NE(player, nullptr);
        // Speak still accepts the request; the failure shows only in the completion and in
        // FailureText.
        ASSERT_TRUE(player->Speak({{"A A P L", 0}}, 3, false)) << c.what;
        EXPECT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Failed) << c.what;
        EXPECT_THAT(player->FailureText(), ::testing::HasSubstr(c.failure)) << c.what;
        EXPECT_EQ(output->Utterances(), 0) << c.what;
    }
}

}  // namespace
}  // namespace vantora::platform::linux
