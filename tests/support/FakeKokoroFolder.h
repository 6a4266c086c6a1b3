#pragma once

#include <filesystem>
#include <fstream>

#include "platform/linux/speech/KokoroFiles.h"

namespace vantora::testing {

// Fills a Kokoro voice folder with stand-ins: the given runtime libraries and one-byte model and
// espeak-ng data files, enough for the voices to be offered and the runtime loaded.
inline void FillFakeKokoroFolder(const std::filesystem::path& base, const std::filesystem::path& runtime,
                                 const std::filesystem::path& onnxRuntime) {
    namespace fs = std::filesystem;
    using namespace vantora::platform::linux;
    fs::create_directories(base / "runtime");
    fs::create_directories(base / "model");
    fs::copy_file(runtime, base / KokoroRuntimeLibrary);
    fs::copy_file(onnxRuntime, base / KokoroOnnxRuntimeLibrary);
    for (const std::string_view file : {KokoroModelFile, KokoroVoicesFile, KokoroTokensFile, KokoroLexiconFile}) {
        std::ofstream(base / file) << "x";
    }
    for (const std::string_view file : KokoroEspeakDataFiles) {
        fs::create_directories((base / file).parent_path());
        std::ofstream(base / file) << "x";
    }
}

}  // namespace vantora::testing
