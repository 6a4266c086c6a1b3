#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace vantora::platform::linux {

// Below the base directory; the ONNX Runtime build of the sherpa-onnx runtime carries its CPU
// provider inside libonnxruntime.so, so there is no separate provider library on Linux.
inline constexpr std::string_view KokoroRuntimeLibrary = "runtime/libsherpa-onnx-c-api.so";
inline constexpr std::string_view KokoroOnnxRuntimeLibrary = "runtime/libonnxruntime.so";
inline constexpr std::string_view KokoroModelFile = "model/model.onnx";
inline constexpr std::string_view KokoroVoicesFile = "model/voices.bin";
inline constexpr std::string_view KokoroTokensFile = "model/tokens.txt";
inline constexpr std::string_view KokoroLexiconFile = "model/lexicon-us-en.txt";

inline constexpr std::array<std::string_view, 6> KokoroFiles{KokoroRuntimeLibrary, KokoroOnnxRuntimeLibrary,
                                                             KokoroModelFile,      KokoroVoicesFile,
                                                             KokoroTokensFile,     KokoroLexiconFile};

// The espeak-ng data the runtime phonemises English with. Without the dictionary or the US voice
// the engine is still created, but every synthesis comes back empty.
inline constexpr std::string_view KokoroEspeakDataFolder = "model/espeak-ng-data";
inline constexpr std::array<std::string_view, 6> KokoroEspeakDataFiles{
    "model/espeak-ng-data/phontab",     "model/espeak-ng-data/phonindex", "model/espeak-ng-data/phondata",
    "model/espeak-ng-data/intonations", "model/espeak-ng-data/en_dict",   "model/espeak-ng-data/lang/gmw/en-US"};

// The helper program that creates the engine once in a process of its own, beside the executable.
inline constexpr std::string_view KokoroProbeProgramName = "vantora-kokoro-probe";

// The executable's directory + voice/kokoro; empty when the executable's path cannot be read.
std::filesystem::path KokoroBaseDirectory();

// The executable's directory + the probe program's name; empty when the executable's path cannot be read.
std::filesystem::path KokoroProbeProgram();

// True when the base directory is known and every Kokoro file and espeak-ng data file exists there
// as a regular file.
bool KokoroFilesPresent();
bool KokoroFilesPresentIn(const std::filesystem::path& baseDirectory);

}  // namespace vantora::platform::linux
