/*
 * Finds the Kokoro voice files and the probe program beside the running executable, whose path is
 * read from the /proc/self/exe link. Every lookup returns an empty path when that link cannot be
 * read. The presence check then requires every listed model, runtime and espeak-ng file to exist.
 */
#include "platform/linux/speech/KokoroFiles.h"

#include <algorithm>
#include <system_error>

namespace vantora::platform::linux {

namespace {

std::filesystem::path ExecutableDirectory() {
    std::error_code error;
    // The error_code overload reports failure instead of throwing, so an unreadable link simply
    // yields the empty path.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty() || !executable.has_parent_path()) {
        return {};
    }
    return executable.parent_path();
}

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    // Missing files, directories, symlinks to non-regular files and stat errors all count as
    // absent.
    return std::filesystem::is_regular_file(path, error) && !error;
}

}  // namespace

std::filesystem::path KokoroBaseDirectory() {
    const std::filesystem::path directory = ExecutableDirectory();
    return directory.empty() ? directory : directory / "voice" / "kokoro";
}

std::filesystem::path KokoroProbeProgram() {
    const std::filesystem::path directory = ExecutableDirectory();
    return directory.empty() ? directory : directory / KokoroProbeProgramName;
}

bool KokoroFilesPresentIn(const std::filesystem::path& baseDirectory) {
    // An empty base would otherwise resolve the relative names against the working directory.
    if (baseDirectory.empty()) {
        return false;
    }
    const auto present = [&baseDirectory](std::string_view file) { return IsRegularFile(baseDirectory / file); };
    return std::all_of(KokoroFiles.begin(), KokoroFiles.end(), present) &&
           std::all_of(KokoroEspeakDataFiles.begin(), KokoroEspeakDataFiles.end(), present);
}

bool KokoroFilesPresent() {
    return KokoroFilesPresentIn(KokoroBaseDirectory());
}

}  // namespace vantora::platform::linux
