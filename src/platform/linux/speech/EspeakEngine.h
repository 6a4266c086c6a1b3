#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::platform::linux {

struct EspeakVoiceInfo {
    std::string identifier;  // "gmw/en-US"
    std::string name;        // "English (America)"
};

// espeak-ng keeps one process-wide engine; these calls share one lock so that start-up enumeration,
// voice selection and synthesis never overlap.

// Initialises espeak-ng once per process (missing data files give an error, never an exit) and
// returns its output sample rate, or nothing when it cannot run.
std::optional<int> InitializeEspeak();

// The installed voices that speak English, in espeak-ng's order; nothing when the engine fails.
std::optional<std::vector<EspeakVoiceInfo>> ListEnglishEspeakVoices();

// Selects a voice by identifier; the empty identifier selects the default English voice.
bool SelectEspeakVoiceByIdentifier(std::string_view identifier);

// Receives each chunk of 16-bit mono samples; returning false stops synthesis at once.
using EspeakSampleSink = std::function<bool(std::span<const short>)>;

// Synthesises SSML with the selected voice on the calling thread. False on an engine error;
// a stop requested by the sink is no error.
bool SynthesizeEspeakSsml(std::string_view ssml, const EspeakSampleSink& sink);

}  // namespace vantora::platform::linux
