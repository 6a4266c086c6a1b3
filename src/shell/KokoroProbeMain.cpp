// vantora-kokoro-probe BASE: creates the Kokoro engine for the voice folder BASE and speaks a test
// phrase, so the player learns in a process of its own whether the runtime accepts the files. The
// runtime ends the process itself on some malformed files; the exit codes are KokoroProbeExit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/speech/KokoroEngineProbe.h"
#include "platform/linux/speech/KokoroRuntime.h"

namespace {

using vantora::platform::linux::KokoroProbeExit;

[[noreturn]] void End(KokoroProbeExit code, const std::string& text = {}) {
    if (!text.empty()) {
        std::fprintf(stderr, "\n%s\n", text.c_str());
    }
    std::fflush(stderr);
    // No library destructors or exit handlers: the runtime's state is of no further use.
    std::_Exit(static_cast<int>(code));
}

// Long enough to reach the model's decoder, as the first real utterance does.
constexpr const char* TestPhrase = "Last one hundred eighty seven point twenty five";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        End(KokoroProbeExit::Usage, "usage: vantora-kokoro-probe VOICE_FOLDER");
    }
    const std::filesystem::path base = argv[1];
    vantora::platform::linux::KokoroRuntime runtime;
    if (!runtime.Load(base)) {
        End(KokoroProbeExit::NotLoaded, runtime.Failure());
    }
    if (!runtime.CreateEngine(base)) {
        End(KokoroProbeExit::NoEngine, runtime.Failure());
    }
    VantoraSherpaGenerationConfig config{};
    config.silenceScale = 1.0F;
    config.speed = 1.0F;
    config.sid = 3;
    const VantoraSherpaGeneratedAudio* audio = runtime.Generate(TestPhrase, config, nullptr, nullptr);
    // A phrase of this length lasts well over a tenth of a second; the runtime returns a few
    // samples of silence when espeak-ng cannot read its dictionary.
    const bool spoke = audio != nullptr && audio->samples != nullptr && audio->n > 2400 && audio->sampleRate == 24000;
    bool finite = spoke;
    for (std::int32_t i = 0; finite && i < audio->n; ++i) {
        finite = std::isfinite(audio->samples[i]);
    }
    if (audio != nullptr) {
        runtime.Free(audio);
    }
    End(finite ? KokoroProbeExit::Spoke : KokoroProbeExit::NoAudio);
}
