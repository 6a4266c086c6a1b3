/*
 * Finds the diagnostic log folder, creates it, and clears earlier logs of the same day.
 * ResolveLinuxLogFolder builds the path from XDG_STATE_HOME or the home folder, using either only
 * when it is absolute. CreatePrivateFolders creates each path prefix in turn with mode 0700.
 * RemoveSameDayLogs lists the folder, then deletes the matching regular files.
 */
#include "platform/linux/system/LinuxLogFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "diagnostics/DiagnosticLogFormat.h"

namespace vantora::platform::linux {
namespace {

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// HOME comes first; the password entry for the real uid is used when HOME is unset or relative. If
// 16384 bytes cannot hold the entry, getpwuid_r fails and so does this.
bool HomeFolder(std::string& home) {
    if (const char* value = std::getenv("HOME"); IsAbsolute(value)) {
        home = value;
        return true;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        !IsAbsolute(found->pw_dir)) {
        return false;
    }
    home = found->pw_dir;
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

class DirectoryListing {
public:
    explicit DirectoryListing(const std::string& folder) {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            return;
        directory_ = ::fdopendir(descriptor);
        if (directory_ == nullptr)
            ::close(descriptor);
    }
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;
    ~DirectoryListing() {
        if (directory_ != nullptr)
            ::closedir(directory_);
    }

    DIR* Get() const { return directory_; }

private:
    DIR* directory_ = nullptr;
};

}  // namespace

bool ResolveLinuxLogFolder(std::string& folder) {
    std::string base;
    // XDG says a relative value is to be ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME"); IsAbsolute(state)) {
        base = state;
    } else if (HomeFolder(base)) {
        base += "/.local/state";
    } else {
        return false;
    }
    // Trailing slashes are trimmed and a bare "/" becomes empty, so "/s///" gives "/s/Vantora/..."
    // and "/" gives "/Vantora/..." rather than "//Vantora/...".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        base.clear();
    folder = base + "/Vantora/VantoraTicker/logs";
    return true;
}

bool CreatePrivateFolders(const std::string& folder) {
    if (folder.empty())
        return false;
    // Starting at 1 skips the root. For "/a/b" it makes "/a", then the whole path once find
    // returns npos. An existing entry that is not a folder fails.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && (errno != EEXIST || !IsFolder(part)))
            return false;
        if (end == std::string::npos)
            return true;
    }
}

bool RemoveSameDayLogs(const std::string& folder, std::string_view day, std::string& error) {
    DirectoryListing listing(folder);
    if (listing.Get() == nullptr) {
        error = "The diagnostic log directory could not be inspected";
        return false;
    }
    const int descriptor = ::dirfd(listing.Get());
    // Names are gathered first and unlinked after listing, since removing entries during readdir
    // may skip or repeat some.
    std::vector<std::string> doomed;
    for (;;) {
        // readdir returns null both at the end and on error; clearing errno beforehand tells the
        // two apart.
        errno = 0;
        const dirent* entry = ::readdir(listing.Get());
        if (entry == nullptr) {
            if (errno != 0) {
                error = "The diagnostic log directory could not be inspected";
                return false;
            }
            break;
        }
        if (!diagnostics::IsSameDayLogFileName(entry->d_name, day))
            continue;
        struct stat status {};
        // AT_SYMLINK_NOFOLLOW looks at a link itself, so a symbolic link named like a log is not
        // regular and is kept.
        if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            error = "A diagnostic log entry could not be inspected";
            return false;
        }
        if (S_ISREG(status.st_mode))
            doomed.emplace_back(entry->d_name);
    }
    for (const auto& name : doomed) {
        if (::unlinkat(descriptor, name.c_str(), 0) != 0) {
            error = "The existing diagnostic log could not be replaced";
            return false;
        }
    }
    return true;
}

}  // namespace vantora::platform::linux
