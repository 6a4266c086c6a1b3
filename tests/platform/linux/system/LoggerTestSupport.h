/*
 * Test doubles for the diagnostic logger on Linux: a clock whose time the test sets, and a log
 * file writer that wraps the real one but can fail a chosen open or write. MakeLogger wires both
 * into a DiagnosticLogger whose log folder always resolves to a given path. ReadLines splits what
 * the logger wrote into lines for checking. The Script is shared by pointer, so the test keeps
 * setting failure numbers and reading counts after the logger has taken ownership of the writer.
 */
#pragma once

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/LocalClock.h"
#include "platform/linux/system/DiagnosticLogger.h"
#include "platform/linux/system/LinuxLogFileWriter.h"

namespace vantora::testing {

class FakeLocalClock final : public diagnostics::LocalClock {
public:
    explicit FakeLocalClock(diagnostics::LocalDateTime now) : now_(now) {}
    diagnostics::LocalDateTime Now() const noexcept override {
        // The mutex lets a test call Set while another thread reads Now.
        std::lock_guard lock(mutex_);
        return now_;
    }
    void Set(diagnostics::LocalDateTime now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }

private:
    mutable std::mutex mutex_;
    diagnostics::LocalDateTime now_;
};

// Writes real files, but the Nth open or the Nth write (counted from 1) can be made to fail.
class ScriptedLogFileWriter final : public platform::linux::LogFileWriter {
public:
    // The counters start at 0 and are raised before each comparison, so a failure number of 0
    // never matches and nothing fails by default.
    struct Script {
        int failOpenNumber = 0;
        int failWriteNumber = 0;
        int opens = 0;
        int writes = 0;
    };
    explicit ScriptedLogFileWriter(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    bool Open(const std::string& path) noexcept override {
        // The count rises even for a failed attempt. When it equals failOpenNumber the real open
        // is skipped: with failOpenNumber 2 the first and third opens go through and the second
        // fails.
        return ++script_->opens != script_->failOpenNumber && file_.Open(path);
    }
    bool Write(std::string_view bytes) noexcept override {
        // Counted the same way as opens: when the count equals failWriteNumber the bytes are not
        // written at all.
        return ++script_->writes != script_->failWriteNumber && file_.Write(bytes);
    }
    bool Flush() noexcept override { return file_.Flush(); }
    void Close() noexcept override { file_.Close(); }
    bool IsOpen() const noexcept override { return file_.IsOpen(); }

private:
    std::shared_ptr<Script> script_;
    platform::linux::LinuxLogFileWriter file_;
};

inline std::unique_ptr<platform::linux::DiagnosticLogger> MakeLogger(
    std::shared_ptr<FakeLocalClock> clock, std::string folder, std::shared_ptr<ScriptedLogFileWriter::Script> script) {
    platform::linux::DiagnosticLogger::Dependencies dependencies;
    dependencies.clock = std::move(clock);
    dependencies.file = std::make_unique<ScriptedLogFileWriter>(std::move(script));
    // Resolution always succeeds with the given folder, so no test depends on the environment's
    // log location.
    dependencies.resolveLogFolder = [folder = std::move(folder)](std::string& out) {
        out = folder;
        return true;
    };
    return std::make_unique<platform::linux::DiagnosticLogger>(std::move(dependencies));
}

// A missing file reads as empty and yields no lines. Empty lines are kept, so "a\n\nb" gives "a",
// "" and "b".
inline std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    std::vector<std::string> lines;
    std::string text = content.str();
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // A text ending in a newline adds no empty last line, because start has then reached its size.
    if (start != text.size())
        lines.push_back(text.substr(start));  // an unterminated tail shows up too
    return lines;
}

}  // namespace vantora::testing
