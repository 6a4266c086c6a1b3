#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/linux/speech/KokoroSherpaApi.h"

namespace vantora::platform::linux {

// The sherpa-onnx releases whose configuration layout KokoroSherpaApi.h declares. Any other release
// may read the records differently and crash inside engine creation, so it is never called.
inline constexpr std::string_view KokoroOldestRuntimeVersion = "1.12.29";
inline constexpr std::string_view KokoroNewestRuntimeVersion = "1.13.8";

// True for a "major.minor.patch" version between the oldest and newest declared ones.
bool IsDeclaredKokoroRuntimeVersion(std::string_view version);

// Why the runtime in the voice folder cannot be used (not loadable, a release whose layout is not
// declared, functions missing); empty when it can. Loads the libraries but creates no engine, so it
// is safe at start-up, before the voices are offered.
std::string KokoroRuntimeRefusal(const std::filesystem::path& base);

// The sherpa-onnx library and its engine, loaded at run time from a voice folder. Not thread-safe;
// the owner's thread does all calls. Failures leave a text for the user in `Failure()`.
class KokoroRuntime {
public:
    KokoroRuntime() = default;
    KokoroRuntime(const KokoroRuntime&) = delete;
    KokoroRuntime& operator=(const KokoroRuntime&) = delete;
    ~KokoroRuntime();

    // Loads the libraries, resolves the entry points and checks the runtime's version; calls
    // nothing that reads a configuration record.
    bool Load(const std::filesystem::path& base);
    // Creates the engine for the voice folder after a successful Load; true at once when it exists.
    bool CreateEngine(const std::filesystem::path& base);
    bool HasEngine() const noexcept { return engine_ != nullptr; }

    const VantoraSherpaGeneratedAudio* Generate(const std::string& text, const VantoraSherpaGenerationConfig& config,
                                                VantoraSherpaProgressCallback callback, void* argument) const;
    void Free(const VantoraSherpaGeneratedAudio* audio) const;

    const std::string& Failure() const noexcept { return failure_; }

private:
    bool Fail(std::string text);
    void Unload();

    void* onnxRuntime_ = nullptr;
    void* library_ = nullptr;
    const VantoraSherpaOfflineTts* engine_ = nullptr;
    VantoraSherpaCreateOfflineTts create_ = nullptr;
    VantoraSherpaDestroyOfflineTts destroy_ = nullptr;
    VantoraSherpaGenerateWithConfig generate_ = nullptr;
    VantoraSherpaDestroyGeneratedAudio destroyAudio_ = nullptr;
    std::string failure_;
};

}  // namespace vantora::platform::linux
