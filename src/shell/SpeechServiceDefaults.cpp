#include <chrono>
#include <memory>

#include "platform/linux/speech/EspeakSpeechVoice.h"
#include "platform/linux/speech/KokoroFiles.h"
#include "platform/linux/speech/KokoroSpeechPlayer.h"
#include "platform/linux/speech/LinuxSpeechWaitSet.h"
#include "platform/linux/speech/SdlAudioOutput.h"
#include "speech/NumberWords.h"
#include "speech/SpeechService.h"
#include "speech/SpokenText.h"

namespace vantora::speech {

SpeechServiceDependencies SpeechService::DefaultDependencies() {
    namespace platform = vantora::platform::linux;
    // One output for both engines; its device opens on the first utterance, on a player thread.
    auto output = std::make_shared<platform::SdlAudioOutput>();

    SpeechServiceDependencies dependencies;
    dependencies.createWaitSet = []() -> std::unique_ptr<SpeechWaitSet> {
        return platform::LinuxSpeechWaitSet::Create();
    };
    dependencies.createSystemVoice = [output]() -> std::unique_ptr<SystemSpeechVoice> {
        return platform::EspeakSpeechVoice::Create(output);
    };
    dependencies.createKokoroVoice = [output]() -> std::unique_ptr<KokoroSpeechVoice> {
        return platform::KokoroSpeechPlayer::Create(platform::KokoroSpeechPlayerDependencies{
            output, platform::KokoroBaseDirectory(), NormalizeKokoroText, platform::KokoroProbeProgram()});
    };
    dependencies.steadyNow = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    dependencies.composer = SpeechComposer{ComposeSpeechSegments, ComposeEspeakSsml};
    return dependencies;
}

}  // namespace vantora::speech
