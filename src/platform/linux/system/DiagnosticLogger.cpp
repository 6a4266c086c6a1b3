/*
 * Keeps one log file per local day open while logging is on and appends each entry to it as one
 * formatted, flushed line. Every public call takes the same mutex. EnableLogging resolves the
 * folder once and keeps it, creates it, opens the day's file and writes an enabled line. Write and
 * DisableLogging first move to a new file when the local date has changed. A failed write closes
 * the file, which makes later writes return at once, and keeps the reason for a single
 * TakeLastError call.
 */
#include "platform/linux/system/DiagnosticLogger.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "diagnostics/DiagnosticLogFormat.h"
#include "platform/linux/system/LinuxLogFileWriter.h"
#include "platform/linux/system/LinuxLogFolder.h"
#include "platform/linux/system/SystemLocalClock.h"

namespace vantora::platform::linux {
namespace {

constexpr const char* TimestampFailure = "The diagnostic log timestamp could not be formatted";
constexpr const char* WriteFailure = "Writing the diagnostic log failed";

diagnostics::DiagnosticEntry LoggingEntry(std::string_view message) {
    diagnostics::DiagnosticEntry entry;
    entry.component = "application";
    entry.stage = "logging";
    entry.message = message;
    return entry;
}

}  // namespace

class DiagnosticLogger::Implementation {
public:
    explicit Implementation(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    bool EnableLogging(std::string& error) {
        std::lock_guard lock(mutex_);
        // Already on: returns true and leaves error untouched.
        if (dependencies_.file->IsOpen())
            return true;
        // Clears the reason from an earlier automatic shutdown so it is not reported after logging
        // is turned on again.
        lastError_.reset();
        try {
            // The folder is asked for only while folder_ is empty. A failed lookup clears whatever
            // it partly wrote, so the next call asks again.
            if (folder_.empty() && !dependencies_.resolveLogFolder(folder_)) {
                folder_.clear();
                error = "The local state directory could not be resolved";
                return false;
            }
            if (!CreatePrivateFolders(folder_)) {
                error = "The diagnostic log folder could not be created";
                return false;
            }
            const auto now = dependencies_.clock->Now();
            if (!OpenLogFile(now, error))
                return false;
            // Only the caller hears of this failure: it is not left for TakeLastError as well.
            if (!WriteLogLine(now, LoggingEntry("enabled"), error)) {
                CloseFile();
                return false;
            }
            return true;
        } catch (...) {
            // An exception leaves no file open, which matches the false result.
            CloseFile();
            error = "Initializing the diagnostic log failed";
            return false;
        }
    }

    void DisableLogging() noexcept {
        std::lock_guard lock(mutex_);
        if (!dependencies_.file->IsOpen())
            return;
        try {
            std::string ignored;
            const auto now = dependencies_.clock->Now();
            // If midnight has passed, this opens the new day's file so the disabled line lands
            // there. If that open fails, no line is written. The file is closed either way, and no
            // error is kept.
            if (RollOverIfNewDay(now, ignored))
                WriteLogLine(now, LoggingEntry("disabled"), ignored);
        } catch (...) {
        }
        CloseFile();
    }

    void Write(const diagnostics::DiagnosticEntry& entry) noexcept {
        std::lock_guard lock(mutex_);
        if (!dependencies_.file->IsOpen())
            return;
        std::string error;
        try {
            const auto now = dependencies_.clock->Now();
            // Only a successful rollover and write return here. Every failure falls through,
            // closes the file and stores its reason, so later calls return at the IsOpen check
            // until logging is enabled again.
            if (RollOverIfNewDay(now, error) && WriteLogLine(now, entry, error))
                return;
        } catch (...) {
            error = WriteFailure;
        }
        CloseFile();
        lastError_ = std::move(error);
    }

    std::optional<std::string> TakeLastError() {
        std::lock_guard lock(mutex_);
        // Returns the reason once and leaves none behind, so a second call gets nullopt.
        return std::exchange(lastError_, std::nullopt);
    }

    std::string CurrentFileName() const {
        std::lock_guard lock(mutex_);
        return fileName_;
    }

private:
    bool OpenLogFile(const diagnostics::LocalDateTime& now, std::string& error) {
        std::string day;
        std::string name;
        if (!diagnostics::FormatLogDay(now, day) || !diagnostics::FormatLogFileName(now, name)) {
            error = TimestampFailure;
            return false;
        }
        // On failure error has already been filled, and it is passed on unchanged.
        if (!RemoveSameDayLogs(folder_, day, error))
            return false;
        if (!dependencies_.file->Open(folder_ + "/" + name)) {
            error = "The diagnostic log file could not be created";
            return false;
        }
        // The date is stored only after the file opens, so RollOverIfNewDay always compares
        // against the open file's day.
        year_ = now.year;
        month_ = now.month;
        day_ = now.day;
        fileName_ = std::move(name);
        return true;
    }

    bool RollOverIfNewDay(const diagnostics::LocalDateTime& now, std::string& error) {
        // Any difference closes the file and opens one for the new date, including a clock set
        // back to an earlier day.
        if (now.year == year_ && now.month == month_ && now.day == day_)
            return true;
        CloseFile();
        return OpenLogFile(now, error);
    }

    bool WriteLogLine(const diagnostics::LocalDateTime& now, const diagnostics::DiagnosticEntry& entry,
                      std::string& error) {
        if (!diagnostics::FormatLogLine(now, entry, line_)) {
            error = TimestampFailure;
            return false;
        }
        // A line counts as written only when both the write and the flush succeed.
        if (!dependencies_.file->Write(line_) || !dependencies_.file->Flush()) {
            error = WriteFailure;
            return false;
        }
        return true;
    }

    void CloseFile() noexcept {
        dependencies_.file->Close();
        fileName_.clear();
        // The empty fileName_ is what CurrentFileName reports while logging is off.
        year_ = month_ = day_ = 0;
    }

    mutable std::mutex mutex_;
    Dependencies dependencies_;
    std::string folder_;
    std::string fileName_;
    std::uint16_t year_ = 0;
    std::uint16_t month_ = 0;
    std::uint16_t day_ = 0;
    std::optional<std::string> lastError_;
    std::string line_;  // reused so that most writes do not allocate
};

DiagnosticLogger::Dependencies DiagnosticLogger::DefaultDependencies() {
    Dependencies dependencies;
    dependencies.clock = std::make_shared<SystemLocalClock>();
    dependencies.file = std::make_unique<LinuxLogFileWriter>();
    dependencies.resolveLogFolder = ResolveLinuxLogFolder;
    return dependencies;
}

DiagnosticLogger::DiagnosticLogger() : DiagnosticLogger(DefaultDependencies()) {}

DiagnosticLogger::DiagnosticLogger(Dependencies dependencies)
    : implementation_(std::make_unique<Implementation>(std::move(dependencies))) {}

// Writes the disabled line and closes the file if logging is still on.
DiagnosticLogger::~DiagnosticLogger() {
    implementation_->DisableLogging();
}

bool DiagnosticLogger::EnableLogging(std::string& error) {
    return implementation_->EnableLogging(error);
}

void DiagnosticLogger::DisableLogging() noexcept {
    implementation_->DisableLogging();
}

void DiagnosticLogger::Write(const diagnostics::DiagnosticEntry& entry) noexcept {
    implementation_->Write(entry);
}

std::optional<std::string> DiagnosticLogger::TakeLastError() {
    return implementation_->TakeLastError();
}

std::string DiagnosticLogger::CurrentFileName() const {
    return implementation_->CurrentFileName();
}

}  // namespace vantora::platform::linux
