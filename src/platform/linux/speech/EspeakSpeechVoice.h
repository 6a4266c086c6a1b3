#pragma once

#include <memory>
#include <string_view>

#include "platform/linux/speech/SdlAudioOutput.h"
#include "speech/SpeechVoice.h"

namespace vantora::platform::linux {

// The system voices: espeak-ng synthesis streamed into the shared audio output on a thread of its
// own, started with the first utterance.
class EspeakSpeechVoice final : public speech::SystemSpeechVoice {
public:
    // Nothing when espeak-ng cannot start (for example its data files are missing) or the
    // completion descriptor cannot be made.
    static std::unique_ptr<EspeakSpeechVoice> Create(std::shared_ptr<AudioOutput> output);
    ~EspeakSpeechVoice() override;
    EspeakSpeechVoice(const EspeakSpeechVoice&) = delete;
    EspeakSpeechVoice& operator=(const EspeakSpeechVoice&) = delete;

    int CompletionDescriptor() const noexcept override;
    speech::SpeechCompletion TakeCompletion() noexcept override;
    bool Purge() noexcept override;
    bool SelectVoice(std::string_view voiceId) noexcept override;
    bool SpeakMarkup(std::string_view markup) noexcept override;

private:
    class Implementation;
    explicit EspeakSpeechVoice(std::unique_ptr<Implementation> implementation);
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::platform::linux
