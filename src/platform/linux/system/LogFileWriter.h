#pragma once

#include <string>
#include <string_view>

namespace vantora::platform::linux {

// The one file the diagnostic log writes to; at most one is open at a time.
class LogFileWriter {
public:
    virtual ~LogFileWriter() = default;
    // Creates the file (replacing one of the same name) for writing; false when it cannot.
    virtual bool Open(const std::string& path) noexcept = 0;
    // Writes every byte; false when any of them could not be written.
    virtual bool Write(std::string_view bytes) noexcept = 0;
    // Pushes what was written to the disk.
    virtual bool Flush() noexcept = 0;
    virtual void Close() noexcept = 0;
    virtual bool IsOpen() const noexcept = 0;
};

}  // namespace vantora::platform::linux
