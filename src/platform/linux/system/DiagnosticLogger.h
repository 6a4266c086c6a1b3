#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/LocalClock.h"
#include "diagnostics/Sink.h"
#include "platform/linux/system/LogFileWriter.h"

namespace vantora::platform::linux {

// Writes each entry as one line of a daily log file while logging is on.
class DiagnosticLogger final : public diagnostics::Sink {
public:
    struct Dependencies {
        std::shared_ptr<const diagnostics::LocalClock> clock;
        std::unique_ptr<LogFileWriter> file;
        // Fills the log folder; false when it cannot be found. Asked once, on the first enabling.
        std::function<bool(std::string&)> resolveLogFolder;
    };
    static Dependencies DefaultDependencies();

    DiagnosticLogger();
    explicit DiagnosticLogger(Dependencies dependencies);
    DiagnosticLogger(const DiagnosticLogger&) = delete;
    DiagnosticLogger& operator=(const DiagnosticLogger&) = delete;
    ~DiagnosticLogger() override;

    // True when a file is open afterwards; otherwise error says why.
    bool EnableLogging(std::string& error);
    void DisableLogging() noexcept;
    void Write(const diagnostics::DiagnosticEntry& entry) noexcept override;
    // The text of the failure that switched logging off by itself, once.
    std::optional<std::string> TakeLastError();
    // The open file's name without its folder; empty while logging is off.
    std::string CurrentFileName() const;

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::platform::linux
