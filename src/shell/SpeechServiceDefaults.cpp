/*
 * Builds the speech service's dependencies as factory lambdas, so the wait set and both voices are
 * created when their factories are called, not here. The espeak and Kokoro factories capture the
 * same shared audio output, so both voices play through one device. The Kokoro factory also keeps
 * its own copies of the model folder and probe program, and it hands the player
 * NormalizeKokoroText with them. DefaultDependencies supplies a new SDL output and the platform's
 * Kokoro paths.
 */
#include "shell/SpeechServiceDefaults.h"

#include <chrono>
#include <utility>

#include "platform/linux/speech/EspeakSpeechVoice.h"
#include "platform/linux/speech/KokoroFiles.h"
#include "platform/linux/speech/KokoroSpeechPlayer.h"
#include "platform/linux/speech/LinuxSpeechWaitSet.h"
#include "speech/NumberWords.h"
#include "speech/SpokenText.h"

vantora::speech::SpeechServiceDependencies LinuxSpeechServiceDependencies(
    std::shared_ptr<vantora::platform::linux::AudioOutput> output, std::filesystem::path kokoroFolder,
    std::filesystem::path kokoroProbeProgram) {
    namespace platform = vantora::platform::linux;
    namespace speech = vantora::speech;
    speech::SpeechServiceDependencies dependencies;
    dependencies.createWaitSet = []() -> std::unique_ptr<speech::SpeechWaitSet> {
        return platform::LinuxSpeechWaitSet::Create();
    };
    dependencies.createSystemVoice = [output]() -> std::unique_ptr<speech::SystemSpeechVoice> {
        return platform::EspeakSpeechVoice::Create(output);
    };
    // The paths are moved into the closure once. The lambda is not mutable, so each call copies
    // them into the new player's dependencies and can run any number of times.
    dependencies.createKokoroVoice =
        [output, kokoroFolder = std::move(kokoroFolder),
         kokoroProbeProgram = std::move(kokoroProbeProgram)]() -> std::unique_ptr<speech::KokoroSpeechVoice> {
        return platform::KokoroSpeechPlayer::Create(platform::KokoroSpeechPlayerDependencies{
            output, kokoroFolder, speech::NormalizeKokoroText, kokoroProbeProgram});
    };
    // Reports the monotonic clock as a nanosecond count since the steady clock's epoch. That epoch
    // is unspecified, so only differences between two readings carry meaning.
    dependencies.steadyNow = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // Kokoro voices speak the segments and system voices speak the SSML markup.
    dependencies.composer = speech::SpeechComposer{speech::ComposeSpeechSegments, speech::ComposeEspeakSsml};
    return dependencies;
}

namespace vantora::speech {

SpeechServiceDependencies SpeechService::DefaultDependencies() {
    // One output for both engines; its device opens on the first utterance, on a player thread.
    return LinuxSpeechServiceDependencies(std::make_shared<platform::linux::SdlAudioOutput>(),
                                          platform::linux::KokoroBaseDirectory(),
                                          platform::linux::KokoroProbeProgram());
}

}  // namespace vantora::speech
