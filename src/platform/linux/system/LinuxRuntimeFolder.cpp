#include "platform/linux/system/LinuxRuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantora::platform::linux {

std::string RuntimeFolderFor(uid_t uid, const RuntimeFolderBases& bases) {
    const std::string id = std::to_string(uid);
    const std::string userFolder = bases.userRuntime + "/" + id;
    struct stat status {};
    // lstat: a symbolic link in place of the user's folder is not the user's folder.
    if (::lstat(userFolder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid &&
        (status.st_mode & 022) == 0) {
        return userFolder + "/vantora-ticker";
    }
    return bases.temporary + "/vantora-ticker-" + id;
}

bool ResolveRuntimeFolder(std::string& folder) {
    // Never $XDG_RUNTIME_DIR: a start from a shell without it must find the same lock.
    folder = RuntimeFolderFor(::geteuid());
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
