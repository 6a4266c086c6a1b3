/*
 * Loads the sherpa-onnx C library at run time with dlopen, checks its version against the declared
 * range and only then resolves the text-to-speech entry points. Load must succeed before
 * CreateEngine, which builds the single engine from the voice folder. Generate and Free then
 * forward to that engine. Any Load failure unloads everything and leaves a user-facing text in
 * failure_, and KokoroRuntimeRefusal uses a throwaway instance to report that text without
 * creating an engine.
 */
#include "platform/linux/speech/KokoroRuntime.h"

#include <dlfcn.h>

#include <array>
#include <charconv>
#include <optional>

#include "platform/linux/speech/KokoroFiles.h"

namespace vantora::platform::linux {
namespace {

using Version = std::array<unsigned, 3>;

// Accepts exactly three dot-separated decimal numbers with nothing before or after. For example,
// "1.13.8" gives {1, 13, 8}, while "1.13", "1.13.8-rc" and "v1.2.3" give nullopt. from_chars also
// rejects signs and values that overflow unsigned.
std::optional<Version> ParseVersion(std::string_view text) {
    Version version{};
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t part = 0; part < version.size(); ++part) {
        if (part > 0) {
            if (position == end || *position != '.') {
                return std::nullopt;
            }
            ++position;
        }
        const auto [next, error] = std::from_chars(position, end, version[part]);
        if (error != std::errc{} || next == position) {
            return std::nullopt;
        }
        position = next;
    }
    if (position != end) {
        return std::nullopt;
    }
    return version;
}

}  // namespace

// Comparison is on the parsed numbers, lexicographically by std::array, not on the strings:
// "1.12.3" gives {1,12,3}, which is below {1,12,29}, so it is refused even though it sorts after
// "1.12.29" as text. Text that cannot be parsed is refused before either bound is parsed.
bool IsDeclaredKokoroRuntimeVersion(std::string_view version) {
    const std::optional<Version> parsed = ParseVersion(version);
    return parsed && *ParseVersion(KokoroOldestRuntimeVersion) <= *parsed &&
           *parsed <= *ParseVersion(KokoroNewestRuntimeVersion);
}

// The temporary runtime is destroyed on return, so its destructor runs Unload whether or not Load
// succeeded.
std::string KokoroRuntimeRefusal(const std::filesystem::path& base) {
    KokoroRuntime runtime;
    return runtime.Load(base) ? std::string() : runtime.Failure();
}

KokoroRuntime::~KokoroRuntime() {
    Unload();
}

bool KokoroRuntime::Load(const std::filesystem::path& base) {
    // A second Load is a no-op that reports success, even when given a different base.
    if (library_ != nullptr) {
        return true;
    }
    // The ONNX Runtime beside the library is loaded first by its full path, so the library's
    // dependency resolves to it and never to some other copy on the system. Neither is ever
    // unmapped: both keep global and thread-local state that outlives the engine.
    constexpr int Mode = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    onnxRuntime_ = ::dlopen((base / KokoroOnnxRuntimeLibrary).c_str(), Mode);
    library_ = ::dlopen((base / KokoroRuntimeLibrary).c_str(), Mode);
    if (library_ == nullptr) {
        Unload();
        return Fail("The Kokoro runtime library could not be loaded.");
    }
    // The version is read through its own function before anything that takes a configuration
    // record is resolved or called.
    const auto version = reinterpret_cast<const char* (*)()>(::dlsym(library_, "SherpaOnnxGetVersionStr"));
    const char* const versionText = version != nullptr ? version() : nullptr;
    if (versionText == nullptr) {
        Unload();
        return Fail("The Kokoro runtime does not report its version.");
    }
    if (!IsDeclaredKokoroRuntimeVersion(versionText)) {
        std::string text = "The Kokoro runtime version ";
        // Only the first 32 characters of the reported version go into the message, which keeps it
        // bounded.
        text.append(std::string_view(versionText).substr(0, 32));
        text.append(" is not supported; install sherpa-onnx ");
        text.append(KokoroOldestRuntimeVersion);
        text.append(" to ");
        text.append(KokoroNewestRuntimeVersion);
        text.append(".");
        Unload();
        return Fail(std::move(text));
    }
    // Resolved only after the version check, so an undeclared release never has its creation
    // function called.
    create_ = reinterpret_cast<VantoraSherpaCreateOfflineTts>(::dlsym(library_, "SherpaOnnxCreateOfflineTts"));
    destroy_ = reinterpret_cast<VantoraSherpaDestroyOfflineTts>(::dlsym(library_, "SherpaOnnxDestroyOfflineTts"));
    generate_ =
        reinterpret_cast<VantoraSherpaGenerateWithConfig>(::dlsym(library_, "SherpaOnnxOfflineTtsGenerateWithConfig"));
    destroyAudio_ = reinterpret_cast<VantoraSherpaDestroyGeneratedAudio>(
        ::dlsym(library_, "SherpaOnnxDestroyOfflineTtsGeneratedAudio"));
    // All four functions are required; a library lacking any one of them is unloaded as a whole.
    if (create_ == nullptr || destroy_ == nullptr || generate_ == nullptr || destroyAudio_ == nullptr) {
        Unload();
        return Fail("The Kokoro runtime library lacks the text-to-speech functions.");
    }
    return true;
}

// Returns early when an engine already exists. A null create_ means Load has not succeeded.
bool KokoroRuntime::CreateEngine(const std::filesystem::path& base) {
    if (engine_ != nullptr) {
        return true;
    }
    if (create_ == nullptr) {
        return Fail("The Kokoro runtime is not loaded.");
    }
    // The config below holds c_str pointers into these locals, so they stay valid only for the
    // duration of the create_ call.
    const std::string model = (base / KokoroModelFile).string();
    const std::string voices = (base / KokoroVoicesFile).string();
    const std::string tokens = (base / KokoroTokensFile).string();
    const std::string lexicon = (base / KokoroLexiconFile).string();
    // The runtime phonemises English with espeak-ng and creates no engine without its data.
    const std::string data = (base / KokoroEspeakDataFolder).string();
    // Zero-initialising leaves every other model's fields and the rule files null or zero; only
    // the Kokoro fields and the shared settings are set.
    VantoraSherpaTtsConfig config{};
    config.model.numThreads = 2;
    config.model.provider = "cpu";
    config.model.kokoro.model = model.c_str();
    config.model.kokoro.voices = voices.c_str();
    config.model.kokoro.tokens = tokens.c_str();
    config.model.kokoro.dataDir = data.c_str();
    config.model.kokoro.lengthScale = 1.0F;
    config.model.kokoro.lexicon = lexicon.c_str();
    config.maxNumSentences = 1;
    config.silenceScale = 1.0F;
    // A null result is the library's way of refusing the files; no engine is stored in that case.
    engine_ = create_(&config);
    if (engine_ == nullptr) {
        return Fail("The Kokoro runtime refused the voice files.");
    }
    return true;
}

// Only valid after CreateEngine has succeeded. Each returned audio record must go back through
// Free.
const VantoraSherpaGeneratedAudio* KokoroRuntime::Generate(const std::string& text,
                                                           const VantoraSherpaGenerationConfig& config,
                                                           VantoraSherpaProgressCallback callback,
                                                           void* argument) const {
    return generate_(engine_, text.c_str(), &config, callback, argument);
}

void KokoroRuntime::Free(const VantoraSherpaGeneratedAudio* audio) const {
    destroyAudio_(audio);
}

// Always returns false, so callers can write return Fail(...).
bool KokoroRuntime::Fail(std::string text) {
    failure_ = std::move(text);
    return false;
}

// The engine is destroyed while destroy_ is still resolved, before the library is closed. All
// pointers are cleared so a later Load starts from scratch. With RTLD_NODELETE, dlclose drops the
// handles but keeps both libraries mapped.
void KokoroRuntime::Unload() {
    if (engine_ != nullptr && destroy_ != nullptr) {
        destroy_(engine_);
    }
    engine_ = nullptr;
    create_ = nullptr;
    destroy_ = nullptr;
    generate_ = nullptr;
    destroyAudio_ = nullptr;
    if (library_ != nullptr) {
        ::dlclose(library_);
        library_ = nullptr;
    }
    if (onnxRuntime_ != nullptr) {
        ::dlclose(onnxRuntime_);
        onnxRuntime_ = nullptr;
    }
}

}  // namespace vantora::platform::linux
