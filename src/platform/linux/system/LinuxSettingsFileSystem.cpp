/*
 * Reads and writes settings files through POSIX calls. ConfigurationFolder finds the base folder
 * from XDG_CONFIG_HOME, HOME or the password database, and CreateFolders builds that folder one
 * level at a time. ReadFile loads a file up to a size cap. For writing, CreateFile hands back a
 * LinuxSettingsFileOutput that owns its descriptor through FileDescriptor; ReplaceFile then
 * renames the written file over the target, and SyncFolder records the folder's entries.
 */
#include "platform/linux/system/LinuxSettingsFileSystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vantora::platform::linux {
namespace {

// Owns one descriptor and closes it at most once, with -1 meaning none; copying is deleted so two
// owners never close the same number.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }

    int Get() const { return descriptor_; }
    bool Valid() const { return descriptor_ >= 0; }
    // A second call, or a call when nothing is held, returns true without a system call.
    bool Close() {
        if (descriptor_ < 0) {
            return true;
        }
        const int result = ::close(descriptor_);
        descriptor_ = -1;
        // After EINTR the descriptor is already released on Linux.
        return result == 0 || errno == EINTR;
    }

private:
    int descriptor_;
};

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// Prefers an absolute HOME, then the password entry of the real uid, with a 16384-byte buffer when
// sysconf reports no limit (it returns -1). An empty result means neither source gave an absolute
// path, which ConfigurationFolder treats as failure.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (IsAbsolute(home)) {
        return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        IsAbsolute(found->pw_dir)) {
        return found->pw_dir;
    }
    return {};
}

class LinuxSettingsFileOutput final : public SettingsFileOutput {
public:
    explicit LinuxSettingsFileOutput(int descriptor) : file_(descriptor) {}

    // write may accept fewer bytes than offered, so the loop drops what went out and retries the
    // rest. EINTR retries; any other error stops with false and leaves the file partly written.
    bool Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t written = ::write(file_.Get(), bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    // fsync returns only once the written bytes have reached the storage device, or fails.
    bool Flush() override { return ::fsync(file_.Get()) == 0; }

    bool Close() override { return file_.Close(); }

private:
    FileDescriptor file_;
};

}  // namespace

bool LinuxSettingsFileSystem::ConfigurationFolder(std::string& folder) {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    if (IsAbsolute(configured)) {
        folder = configured;
        return true;
    }
    const std::string home = HomeFolder();
    if (home.empty()) {
        return false;
    }
    // A home of "/" gives "/.config" rather than "//.config".
    folder = home + (home.back() == '/' ? ".config" : "/.config");
    return true;
}

SettingsFileReadStatus LinuxSettingsFileSystem::ReadFile(const std::string& path, std::size_t maxBytes,
                                                         std::string& content) {
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!file.Valid()) {
        // Only a missing path, or a non-folder standing in the way, counts as Missing. A symbolic
        // link at the end (refused by O_NOFOLLOW), a permission error and every other failure are
        // Failed.
        return errno == ENOENT || errno == ENOTDIR ? SettingsFileReadStatus::Missing : SettingsFileReadStatus::Failed;
    }
    struct stat status {};
    // A FIFO, device or folder is refused here, and so is a file already over the limit, before
    // any byte is read.
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > maxBytes) {
        return SettingsFileReadStatus::Failed;
    }
    // One byte more than the stated size, so a file that grew after fstat fills the buffer and
    // triggers growth instead of being cut short. Example: with size 10 and maxBytes 100, the
    // buffer is 11; if 11 bytes arrive it grows to min(22, 101) = 22, and once a 101-byte buffer
    // is full the read fails.
    std::string read(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (true) {
        if (filled == read.size()) {
            if (read.size() > maxBytes) {
                return SettingsFileReadStatus::Failed;  // grew past the limit while being read
            }
            read.resize(std::min(read.size() * 2, maxBytes + 1));
        }
        const ssize_t got = ::read(file.Get(), read.data() + filled, read.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SettingsFileReadStatus::Failed;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxBytes) {
        return SettingsFileReadStatus::Failed;
    }
    read.resize(filled);
    content = std::move(read);
    return SettingsFileReadStatus::Read;
}

// Creates each prefix that ends before a '/', then the whole path, so "/a/b" tries "/a" and then
// "/a/b". New folders get 0700. Existing ones are accepted as they are when stat, which follows
// symbolic links, reports a folder.
bool LinuxSettingsFileSystem::CreateFolders(const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = folder.find('/', end + 1);
        const std::string prefix = folder.substr(0, end);
        if (prefix.empty()) {
            continue;
        }
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            continue;
        }
        struct stat status {};
        if (errno != EEXIST || ::stat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<SettingsFileOutput> LinuxSettingsFileSystem::CreateFile(const std::string& path) {
    // O_NONBLOCK: a FIFO planted at the side file's path must not block the UI thread in open.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (descriptor < 0) {
        return nullptr;
    }
    // Wrapped before the checks below so that each early return closes the descriptor through the
    // output's destructor.
    auto output = std::make_unique<LinuxSettingsFileOutput>(descriptor);
    // Only a regular file may become settings.v1; a FIFO with a reader or a device is refused.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    // A side file left by an earlier run keeps its old mode on O_TRUNC.
    if (::fchmod(descriptor, 0600) != 0) {
        return nullptr;
    }
    return output;
}

bool LinuxSettingsFileSystem::ReplaceFile(const std::string& source, const std::string& target) {
    // rename swaps the target in one step when both paths are on the same file system, and fails
    // across file systems.
    return ::rename(source.c_str(), target.c_str()) == 0;
}

bool LinuxSettingsFileSystem::SyncFolder(const std::string& folder) {
    // fsync on the folder itself makes entries created or renamed in it durable.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.Valid() && ::fsync(directory.Get()) == 0;
}

// The unlink result is ignored, so a file that is already gone is not an error.
void LinuxSettingsFileSystem::RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace vantora::platform::linux
