/*
 * Declares the sherpa-onnx offline text-to-speech records and function pointer types that
 * KokoroRuntime resolves with dlsym. The structs are passed by pointer across the C boundary, so
 * their field order, types and padding must match the library's for each declared release.
 * Changing or reordering a member shifts every field after it. The engine handle stays opaque and
 * is only passed back to the library.
 */
#pragma once

#include <cstdint>

// The part of the sherpa-onnx offline text-to-speech C API the Kokoro player calls, declared from
// the library's public API documentation. The records mirror the library's layout field for field;
// only the Kokoro fields and the shared settings are ever filled, everything else stays zero.
extern "C" {

struct VantoraSherpaVitsModelConfig {
    const char* model;
    const char* lexicon;
    const char* tokens;
    const char* dataDir;
    float noiseScale;
    float noiseScaleW;
    float lengthScale;
    const char* dictDir;
};

// Never filled, but its size places the Kokoro record that follows at the offset the library
// reads.
struct VantoraSherpaMatchaModelConfig {
    const char* acousticModel;
    const char* vocoder;
    const char* lexicon;
    const char* tokens;
    const char* dataDir;
    float noiseScale;
    float lengthScale;
    const char* dictDir;
};

// CreateEngine sets model, voices, tokens, dataDir, lengthScale and lexicon. dictDir and lang
// remain null from the zero-initialised config.
struct VantoraSherpaKokoroModelConfig {
    const char* model;
    const char* voices;
    const char* tokens;
    const char* dataDir;
    float lengthScale;
    const char* dictDir;
    const char* lexicon;
    const char* lang;
};

// This record and the later unused ones keep the model record at the library's full size.
struct VantoraSherpaKittenModelConfig {
    const char* model;
    const char* voices;
    const char* tokens;
    const char* dataDir;
    float lengthScale;
};

struct VantoraSherpaZipvoiceModelConfig {
    const char* tokens;
    const char* encoder;
    const char* decoder;
    const char* vocoder;
    const char* dataDir;
    const char* lexicon;
    float featScale;
    float tShift;
    float targetRms;
    float guidanceScale;
};

struct VantoraSherpaPocketModelConfig {
    const char* lmFlow;
    const char* lmMain;
    const char* encoder;
    const char* decoder;
    const char* textConditioner;
    const char* vocabJson;
    const char* tokenScoresJson;
    std::int32_t voiceEmbeddingCacheCapacity;
};

struct VantoraSherpaSupertonicModelConfig {
    const char* durationPredictor;
    const char* textEncoder;
    const char* vectorEstimator;
    const char* vocoder;
    const char* ttsJson;
    const char* unicodeIndexer;
    const char* voiceStyle;
};

// The member order matters: vits comes first, then the thread count, debug flag and provider,
// which are shared by all models, then the per-model records. numThreads and provider are the only
// shared settings CreateEngine fills.
struct VantoraSherpaTtsModelConfig {
    VantoraSherpaVitsModelConfig vits;
    std::int32_t numThreads;
    std::int32_t debug;
    const char* provider;
    VantoraSherpaMatchaModelConfig matcha;
    VantoraSherpaKokoroModelConfig kokoro;
    VantoraSherpaKittenModelConfig kitten;
    VantoraSherpaZipvoiceModelConfig zipvoice;
    VantoraSherpaPocketModelConfig pocket;
    VantoraSherpaSupertonicModelConfig supertonic;
};

// maxNumSentences and silenceScale are the shared settings the runtime sets. ruleFsts and ruleFars
// stay null.
struct VantoraSherpaTtsConfig {
    VantoraSherpaTtsModelConfig model;
    const char* ruleFsts;
    std::int32_t maxNumSentences;
    const char* ruleFars;
    float silenceScale;
};

// 104 bytes: the named fields, then room the library may read as zero.
struct VantoraSherpaGenerationConfig {
    // On a 64-bit target the named fields end at byte 56: there are 4-byte padding slots after sid
    // and after numSteps before each pointer, and reserved brings the total to 104.
    // GenerateKokoroAudio sets only silenceScale, speed and sid.
    float silenceScale;
    float speed;
    std::int32_t sid;
    const float* referenceAudio;
    std::int32_t referenceAudioLength;
    std::int32_t referenceSampleRate;
    const char* referenceText;
    std::int32_t numSteps;
    const char* extra;
    unsigned char reserved[48];
};

// The player accepts a record only when samples is non-null, n is positive and sampleRate is
// 24000. Every returned record is released through the destroy-audio function.
struct VantoraSherpaGeneratedAudio {
    const float* samples;
    std::int32_t n;
    std::int32_t sampleRate;
};

// Opaque engine handle, created and destroyed only by the library.
struct VantoraSherpaOfflineTts;

// Returns 1 to go on generating, 0 to stop.
using VantoraSherpaProgressCallback = std::int32_t (*)(const float* samples, std::int32_t count, float progress,
                                                       void* argument);

using VantoraSherpaCreateOfflineTts = const VantoraSherpaOfflineTts* (*)(const VantoraSherpaTtsConfig* config);
using VantoraSherpaDestroyOfflineTts = void (*)(const VantoraSherpaOfflineTts* engine);
using VantoraSherpaGenerateWithConfig =
    const VantoraSherpaGeneratedAudio* (*)(const VantoraSherpaOfflineTts* engine, const char* text,
                                           const VantoraSherpaGenerationConfig* config,
                                           VantoraSherpaProgressCallback callback, void* argument);
using VantoraSherpaDestroyGeneratedAudio = void (*)(const VantoraSherpaGeneratedAudio* audio);

}  // extern "C"

// Guards the 104-byte layout on the target, so a member change that alters the size fails to
// compile.
static_assert(sizeof(VantoraSherpaGenerationConfig) == 104);
