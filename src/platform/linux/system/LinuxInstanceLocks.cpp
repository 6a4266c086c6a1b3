/*
 * Gives each named instance an exclusive flock(2) lock on the file "<name>.lock" inside the
 * owner's private runtime folder. TryAcquire checks the name and opens the folder with
 * OpenPrivateRuntimeFolder. It then opens or creates the lock file relative to that folder and
 * checks that the file is regular and owned by owner. Last, it tries a non-blocking exclusive
 * lock. On success the descriptor moves into a HeldLockFile, whose lifetime is the lock. The user
 * and session id strings are both the owner's uid.
 */
#include "platform/linux/system/LinuxInstanceLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/system/FileDescriptor.h"
#include "platform/linux/system/LinuxRuntimeFolder.h"

namespace vantora::platform::linux {
namespace {

// Closing the descriptor drops the flock; the file stays, since removing it would let two
// processes lock different files of the same name.
class HeldLockFile final : public HeldInstanceLock {
public:
    // Takes ownership of descriptor; destroying the object closes it and so releases the lock.
    explicit HeldLockFile(int descriptor) : descriptor_(descriptor) {}

private:
    FileDescriptor descriptor_;
};

// Refuses an empty name, a leading dot and any slash, so "a/b" or ".x" cannot reach outside the
// folder or a hidden file. Refuses an embedded NUL, which would cut c_str() short and lock a
// different file.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

LinuxInstanceLocks::Dependencies LinuxInstanceLocks::DefaultDependencies() {
    return {ResolveRuntimeFolder, ::geteuid()};
}

LinuxInstanceLocks::LinuxInstanceLocks() : LinuxInstanceLocks(DefaultDependencies()) {}

LinuxInstanceLocks::LinuxInstanceLocks(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

bool LinuxInstanceLocks::CurrentUserIdString(std::string& out) {
    out = std::to_string(dependencies_.owner);
    return true;
}

bool LinuxInstanceLocks::CurrentSessionIdString(std::string& out) {
    return CurrentUserIdString(out);
}

InstanceLockAttempt LinuxInstanceLocks::TryAcquire(const std::string& name, std::unique_ptr<HeldInstanceLock>& held) {
    std::string folderPath;
    if (!IsPlainName(name) || !dependencies_.resolveFolder(folderPath))
        return InstanceLockAttempt::Failed;
    const FileDescriptor folder(OpenPrivateRuntimeFolder(folderPath, dependencies_.owner));
    if (folder.Get() < 0)
        return InstanceLockAttempt::Failed;
    // openat works relative to the folder descriptor already checked, so the file is made in that
    // very folder. O_NOFOLLOW refuses a symbolic link planted under the lock name.
    FileDescriptor file(
        ::openat(folder.Get(), (name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0)
        return InstanceLockAttempt::Failed;
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != dependencies_.owner) {
        return InstanceLockAttempt::Failed;
    }
    // EINTR retries the attempt; EWOULDBLOCK means another open of the file holds the lock.
    while (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return InstanceLockAttempt::HeldElsewhere;
        if (errno != EINTR)
            return InstanceLockAttempt::Failed;
    }
    // Release moves the descriptor out, so file does not close it on return and the lock stays
    // held.
    held = std::make_unique<HeldLockFile>(file.Release());
    return InstanceLockAttempt::Acquired;
}

}  // namespace vantora::platform::linux
