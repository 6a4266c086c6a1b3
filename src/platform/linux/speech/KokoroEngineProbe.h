#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vantora::platform::linux {

// Exit codes of the probe program; any other end (the runtime's own exit, a signal) is a failure too.
enum class KokoroProbeExit : int {
    Spoke = 0,
    Usage = 64,
    NotLoaded = 65,  // library missing, unsupported version or functions missing
    NoEngine = 66,   // the runtime refused the voice files
    NoAudio = 67,    // a test phrase came back empty or malformed
};

struct KokoroProbeResult {
    bool ok = false;
    std::string failure;  // for the user; empty when ok
};

// Creates the engine for the voice folder and speaks a test phrase in a short-lived helper process,
// so that voice files which make the runtime end its process (it calls exit on a malformed voices
// file, model or espeak-ng data) end only the helper. The helper is started with posix_spawn (no fork
// of this threaded program), inherits no descriptor but a pipe for its error output, and is killed
// and reaped once the time limit passes or `abandon` (asked every few milliseconds) turns true.
KokoroProbeResult RunKokoroEngineProbe(const std::filesystem::path& program, const std::filesystem::path& base,
                                       std::chrono::milliseconds limit, const std::function<bool()>& abandon);

}  // namespace vantora::platform::linux
