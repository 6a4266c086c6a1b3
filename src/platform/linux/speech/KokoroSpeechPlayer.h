#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/speech/SdlAudioOutput.h"
#include "speech/SpeechVoice.h"

namespace vantora::platform::linux {

struct KokoroSpeechPlayerDependencies {
    std::shared_ptr<AudioOutput> output;  // shared with the system voices
    std::filesystem::path baseDirectory;  // KokoroBaseDirectory() in production
    // Rewrites a phrase into model text; empty rejects it (NormalizeKokoroText in production).
    std::function<std::string(std::string_view)> normalizeText;
    std::filesystem::path probeProgram;  // KokoroProbeProgram() in production
    std::chrono::milliseconds probeLimit{30000};
};

// The built-in Kokoro voices: sherpa-onnx synthesis loaded at run time from the base directory,
// played through the shared audio output by a thread of the player's own, started with the first
// utterance. A pitch cue raises or lowers a value by half an octave without changing its length.
class KokoroSpeechPlayer final : public speech::KokoroSpeechVoice {
public:
    // Nothing when a dependency is missing or the completion descriptor cannot be made.
    static std::unique_ptr<KokoroSpeechPlayer> Create(KokoroSpeechPlayerDependencies dependencies);
    ~KokoroSpeechPlayer() override;
    KokoroSpeechPlayer(const KokoroSpeechPlayer&) = delete;
    KokoroSpeechPlayer& operator=(const KokoroSpeechPlayer&) = delete;

    int CompletionDescriptor() const noexcept override;
    speech::SpeechCompletion TakeCompletion() noexcept override;
    // Cuts off the current utterance and drops the pending one.
    bool Purge() noexcept override;
    bool Speak(std::vector<speech::SpeechSegment> segments, std::int32_t speakerId,
               bool directionalPitch) noexcept override;
    bool HasFailed() const noexcept override;
    std::string FailureText() const override;

private:
    class Implementation;
    explicit KokoroSpeechPlayer(std::unique_ptr<Implementation> implementation);
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::platform::linux
