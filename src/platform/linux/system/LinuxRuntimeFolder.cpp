#include "platform/linux/system/LinuxRuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vantora::platform::linux {

bool ResolveRuntimeFolder(std::string& folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string base = runtime;
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        folder = (base == "/" ? std::string() : base) + "/vantora-ticker";
    } else {
        folder = "/tmp/vantora-ticker-" + std::to_string(::geteuid());
    }
    return true;
}

int OpenPrivateRuntimeFolder(const std::string& folder, uid_t owner) {
    if (folder.empty())
        return -1;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    // O_NOFOLLOW refuses a symbolic link planted in place of the folder.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != owner ||
        (status.st_mode & 077) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace vantora::platform::linux
