#pragma once
// The program's speech engines: espeak-ng system voices and the Kokoro player over one audio output.

#include <filesystem>
#include <memory>

#include "platform/linux/speech/SdlAudioOutput.h"
#include "speech/SpeechService.h"

// Both voices play through `output`; the Kokoro voices load from `kokoroFolder` and are checked by
// `kokoroProbeProgram` first.
vantora::speech::SpeechServiceDependencies LinuxSpeechServiceDependencies(
    std::shared_ptr<vantora::platform::linux::AudioOutput> output, std::filesystem::path kokoroFolder,
    std::filesystem::path kokoroProbeProgram);
