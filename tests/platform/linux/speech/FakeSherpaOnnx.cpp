// A stand-in for the sherpa-onnx C API: a 200 Hz tone instead of speech, and a log of every call.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/speech/KokoroSherpaApi.h"

namespace {

std::mutex logMutex;
// Made on first use, whichever thread that is: the test reads it from another thread than the one
// that loaded the library. Guarded by logMutex.
std::string& CallLog() {
    static std::string log;
    return log;
}

void Log(const std::string& line) {
    std::lock_guard lock(logMutex);
    CallLog() += line + "\n";
}

std::string Text(const char* text) {
    return text != nullptr ? text : "(null)";
}

}  // namespace

struct VantoraSherpaOfflineTts {
    int unused = 0;
};

extern "C" {

// Copies the log into the caller's buffer (cut to its size) and returns the log's full length. No
// thread-local copy: LeakSanitizer cannot walk the thread-local storage of a library unloaded since.
__attribute__((visibility("default"))) std::size_t FakeSherpaLog(char* buffer, std::size_t size) {
    std::lock_guard lock(logMutex);
    if (size > 0) {
        const std::size_t count = std::min(size - 1, CallLog().size());
        CallLog().copy(buffer, count);
        buffer[count] = '\0';
    }
    return CallLog().size();
}

__attribute__((visibility("default"))) void FakeSherpaClearLog() {
    std::lock_guard lock(logMutex);
    CallLog().clear();
}

__attribute__((visibility("default"))) const char* SherpaOnnxGetVersionStr() {
    return FAKE_SHERPA_VERSION;
}

__attribute__((visibility("default"))) const VantoraSherpaOfflineTts* SherpaOnnxCreateOfflineTts(
    const VantoraSherpaTtsConfig* config) {
    char line[4096];
    std::snprintf(line, sizeof line,
                  "create threads=%d provider=%s model=%s voices=%s tokens=%s lexicon=%s data=%s length=%g "
                  "sentences=%d silence=%g",
                  config->model.numThreads, Text(config->model.provider).c_str(),
                  Text(config->model.kokoro.model).c_str(), Text(config->model.kokoro.voices).c_str(),
                  Text(config->model.kokoro.tokens).c_str(), Text(config->model.kokoro.lexicon).c_str(),
                  Text(config->model.kokoro.dataDir).c_str(), config->model.kokoro.lengthScale, config->maxNumSentences,
                  config->silenceScale);
    Log(line);
#ifdef FAKE_SHERPA_LAYOUT_CHANGED
    // The real release reads the records 8 bytes off and crashes here.
    std::abort();
#endif
    // As the real runtime: no engine without espeak-ng data to phonemise English with.
    const std::string data = Text(config->model.kokoro.dataDir);
    std::FILE* phonemes = std::fopen((data + "/phontab").c_str(), "rb");
    if (phonemes == nullptr) {
        std::fprintf(stderr, "'%s/phontab' does not exist. Please check --kokoro-data-dir\n", data.c_str());
        return nullptr;
    }
    std::fclose(phonemes);
    std::FILE* model = std::fopen(config->model.kokoro.model, "rb");
    if (model == nullptr) {
        return nullptr;
    }
    char content[16] = {};
    const std::size_t read = std::fread(content, 1, sizeof content - 1, model);
    std::fclose(model);
    // A model the runtime would choke on: it ends the process, as the real one does.
    if (std::string(content, read) == "exit") {
        std::fprintf(stderr, "'sample_rate' does not exist in the metadata\n");
        std::_Exit(255);
    }
    if (std::string(content, read) == "hang") {
        std::this_thread::sleep_for(std::chrono::minutes(5));
    }
    return new VantoraSherpaOfflineTts;
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineTts(const VantoraSherpaOfflineTts* engine) {
    Log("destroy");
    delete engine;
}

__attribute__((visibility("default"))) const VantoraSherpaGeneratedAudio* SherpaOnnxOfflineTtsGenerateWithConfig(
    const VantoraSherpaOfflineTts*, const char* text, const VantoraSherpaGenerationConfig* config,
    VantoraSherpaProgressCallback callback, void* argument) {
    const std::string phrase = Text(text);
    char line[4096];
    std::snprintf(line, sizeof line, "generate sid=%d speed=%.4f silence=%g text=%s", config->sid, config->speed,
                  config->silenceScale, phrase.c_str());
    Log(line);
    if (phrase.find("broken") != std::string::npos) {
        return nullptr;
    }
    // 10 ms of tone per character at speed 1.2, longer when slower.
    const auto count = static_cast<std::size_t>(phrase.size() * 240 * 1.2 / config->speed);
    auto* samples = new float[count];
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] =
            0.5F * static_cast<float>(std::sin(2 * std::numbers::pi * 200.0 * static_cast<double>(i) / 24000.0));
    }
    if (phrase.find("noise") != std::string::npos) {
        samples[count / 2] = std::numeric_limits<float>::quiet_NaN();
    }
    const bool slow = phrase.find("slow") != std::string::npos;
    const std::size_t chunks = slow ? 100 : 1;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        if (slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (callback != nullptr &&
            callback(samples, static_cast<std::int32_t>(count / chunks),
                     static_cast<float>(chunk + 1) / static_cast<float>(chunks), argument) == 0) {
            Log("stopped");
            break;
        }
    }
    auto* audio = new VantoraSherpaGeneratedAudio;
    audio->samples = samples;
    audio->n = static_cast<std::int32_t>(count);
    audio->sampleRate = phrase.find("wrong rate") != std::string::npos ? 22050 : 24000;
    return audio;
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineTtsGeneratedAudio(
    const VantoraSherpaGeneratedAudio* audio) {
    delete[] audio->samples;
    delete audio;
}

}  // extern "C"
