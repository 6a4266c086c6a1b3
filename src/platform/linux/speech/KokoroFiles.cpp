#include "platform/linux/speech/KokoroFiles.h"

#include <system_error>

namespace vantora::platform::linux {

std::filesystem::path KokoroBaseDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty() || !executable.has_parent_path()) {
        return {};
    }
    return executable.parent_path() / "voice" / "kokoro";
}

bool KokoroFilesPresentIn(const std::filesystem::path& baseDirectory) {
    if (baseDirectory.empty()) {
        return false;
    }
    for (const std::string_view file : KokoroFiles) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(baseDirectory / file, error) || error) {
            return false;
        }
    }
    return true;
}

bool KokoroFilesPresent() {
    return KokoroFilesPresentIn(KokoroBaseDirectory());
}

}  // namespace vantora::platform::linux
