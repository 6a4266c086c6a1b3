/*
 * Funnels every use of the process-wide espeak-ng engine through one mutex. Each public call takes
 * the lock and starts the engine lazily through InitializeLocked, then lists voices, selects a
 * voice or synthesises. Output is synchronous, so espeak-ng hands audio to SynthCallback on the
 * calling thread while the lock is still held. The callback finds the sink in each event's user
 * data and forwards each chunk to it.
 */
#include "platform/linux/speech/EspeakEngine.h"

#include <espeak-ng/speak_lib.h>

#include <cstring>
#include <mutex>

namespace vantora::platform::linux {
namespace {

std::mutex& EngineMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by EngineMutex.
int sampleRate = 0;

// Returning 0 lets synthesis go on, so chunks without samples, events or a sink are passed over
// rather than stopping the utterance.
int SynthCallback(short* samples, int count, espeak_EVENT* events) {
    if (samples == nullptr || count <= 0 || events == nullptr || events->user_data == nullptr) {
        return 0;
    }
    const auto* sink = static_cast<const EspeakSampleSink*>(events->user_data);
    // Returning 1 is what makes espeak-ng abandon the utterance mid-way.
    return (*sink)(std::span<const short>(samples, static_cast<std::size_t>(count))) ? 0 : 1;
}

bool InitializeLocked() {
    // A positive rate marks a finished start, so later calls skip espeak_Initialize. A failed
    // start leaves it at zero, and the next call tries again.
    if (sampleRate > 0) {
        return true;
    }
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) {
        return false;
    }
    // The callback is installed before the rate is stored, so every synthesis after a successful
    // start delivers through it.
    espeak_SetSynthCallback(&SynthCallback);
    sampleRate = rate;
    return true;
}

bool SpeaksEnglish(const espeak_VOICE& voice) {
    // A list of (priority byte, language text) pairs ending with a zero priority.
    const char* entry = voice.languages;
    while (entry != nullptr && *entry != 0) {
        const char* language = entry + 1;
        // Accepts tags like "en" and "en-us" but not "eng", because the third character must end
        // the text or be a hyphen.
        if (std::strncmp(language, "en", 2) == 0 && (language[2] == 0 || language[2] == '-')) {
            return true;
        }
        entry = language + std::strlen(language) + 1;
    }
    return false;
}

}  // namespace

std::optional<int> InitializeEspeak() {
    std::lock_guard lock(EngineMutex());
    if (!InitializeLocked()) {
        return std::nullopt;
    }
    return sampleRate;
}

std::optional<std::vector<EspeakVoiceInfo>> ListEnglishEspeakVoices() {
    std::lock_guard lock(EngineMutex());
    if (!InitializeLocked()) {
        return std::nullopt;
    }
    const espeak_VOICE** voices = espeak_ListVoices(nullptr);
    if (voices == nullptr) {
        return std::nullopt;
    }
    std::vector<EspeakVoiceInfo> english;
    for (const espeak_VOICE** voice = voices; *voice != nullptr; ++voice) {
        if (!SpeaksEnglish(**voice)) {
            continue;
        }
        EspeakVoiceInfo info;
        info.identifier = (*voice)->identifier != nullptr ? (*voice)->identifier : "";
        info.name = (*voice)->name != nullptr ? (*voice)->name : "";
        english.push_back(std::move(info));
    }
    return english;
}

bool SelectEspeakVoiceByIdentifier(std::string_view identifier) {
    std::lock_guard lock(EngineMutex());
    if (!InitializeLocked()) {
        return false;
    }
    // An empty identifier asks espeak-ng for a voice by language alone and leaves the choice of
    // English voice to it.
    if (identifier.empty()) {
        espeak_VOICE properties{};
        properties.languages = "en";
        return espeak_SetVoiceByProperties(&properties) == EE_OK;
    }
    const std::string name(identifier);
    return espeak_SetVoiceByName(name.c_str()) == EE_OK;
}

bool SynthesizeEspeakSsml(std::string_view ssml, const EspeakSampleSink& sink) {
    std::lock_guard lock(EngineMutex());
    if (!InitializeLocked()) {
        return false;
    }
    const std::string text(ssml);
    // The length passed includes the terminating NUL. The sink's address travels as user data and
    // comes back to SynthCallback in each event.
    const espeak_ERROR result =
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakSSML, nullptr,
                     const_cast<EspeakSampleSink*>(&sink));
    return result == EE_OK;
}

}  // namespace vantora::platform::linux
