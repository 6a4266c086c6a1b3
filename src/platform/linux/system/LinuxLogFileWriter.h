/*
 * Declares a log writer that owns one raw descriptor, -1 when closed; copying is deleted so two
 * objects never close the same descriptor.
 */
#pragma once

#include "platform/linux/system/LogFileWriter.h"

namespace vantora::platform::linux {

// A private (0600) file opened without following a symbolic link.
class LinuxLogFileWriter final : public LogFileWriter {
public:
    LinuxLogFileWriter() = default;
    LinuxLogFileWriter(const LinuxLogFileWriter&) = delete;
    LinuxLogFileWriter& operator=(const LinuxLogFileWriter&) = delete;
    ~LinuxLogFileWriter() override;

    bool Open(const std::string& path) noexcept override;
    bool Write(std::string_view bytes) noexcept override;
    bool Flush() noexcept override;
    void Close() noexcept override;
    bool IsOpen() const noexcept override { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

}  // namespace vantora::platform::linux
