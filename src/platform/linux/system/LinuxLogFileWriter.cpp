/*
 * Writes log bytes to a file that Open truncates. Write loops until every byte is written, Flush
 * syncs the data with fdatasync, and Close or the destructor closes the descriptor. Calling Open
 * on an open writer closes the old file first.
 */
#include "platform/linux/system/LinuxLogFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantora::platform::linux {

LinuxLogFileWriter::~LinuxLogFileWriter() {
    Close();
}

bool LinuxLogFileWriter::Open(const std::string& path) noexcept {
    Close();
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return false;
    // A file left by someone else keeps its mode through O_TRUNC; make it private again.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || ::fchmod(descriptor, 0600) != 0) {
        ::close(descriptor);
        return false;
    }
    descriptor_ = descriptor;
    return true;
}

// False when closed, on a failed write or on a write of zero bytes; bytes already written stay in
// the file.
bool LinuxLogFileWriter::Write(std::string_view bytes) noexcept {
    if (descriptor_ < 0)
        return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool LinuxLogFileWriter::Flush() noexcept {
    if (descriptor_ < 0)
        return false;
    // fdatasync is retried only on EINTR; any other error makes the flush fail.
    while (::fdatasync(descriptor_) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void LinuxLogFileWriter::Close() noexcept {
    if (descriptor_ < 0)
        return;
    ::close(descriptor_);
    // -1 marks the writer closed, which IsOpen reads and which makes a second Close do nothing.
    descriptor_ = -1;
}

}  // namespace vantora::platform::linux
