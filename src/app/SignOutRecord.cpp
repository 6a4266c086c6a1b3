/*
 * Keeps a sign-out marker as a file beside the settings file; its presence is the whole record.
 * Each public method holds the mutex, derives the record path, then writes, reads or removes
 * through files_.
 */
#include "app/SignOutRecord.h"

#include "app/SettingsFile.h"

namespace {

// The record says nothing beyond its presence; its text is for a person who finds it.
constexpr std::string_view RecordText = "A sign-out is waiting for its saved authorization to be deleted.\n";
constexpr std::size_t MaxRecordBytes = 4096;

}  // namespace

SignOutRecord::SignOutRecord(std::unique_ptr<SettingsFileSystem> files, std::string name)
    : files_(std::move(files)), name_(std::move(name)) {}

bool SignOutRecord::RecordPath(std::string& path) {
    if (!SettingsFilePath(*files_, path))
        return false;
    // Swaps the settings file's last path component for name_, so "/a/settings.v1" becomes "/a/"
    // followed by the name.
    path.replace(path.rfind('/') + 1, std::string::npos, name_);
    return true;
}

bool SignOutRecord::Record() {
    const std::lock_guard lock(mutex_);
    std::string path;
    return RecordPath(path) && ReplaceFileContent(path, RecordText, *files_);
}

bool SignOutRecord::Pending() {
    const std::lock_guard lock(mutex_);
    std::string path;
    std::string content;
    // Only Missing ends the sign-out, so a failed read never lets a deletion be skipped.
    return RecordPath(path) && files_->ReadFile(path, MaxRecordBytes, content) != SettingsFileReadStatus::Missing;
}

bool SignOutRecord::Clear() {
    const std::lock_guard lock(mutex_);
    std::string path;
    if (!RecordPath(path))
        return false;
    // Its result is not used: the read after it decides, and the folder sync makes the removal
    // durable.
    files_->RemoveFile(path);
    std::string content;
    return files_->ReadFile(path, MaxRecordBytes, content) == SettingsFileReadStatus::Missing &&
           files_->SyncFolder(path.substr(0, path.rfind('/')));
}

std::string SignOutRecord::Location() {
    const std::lock_guard lock(mutex_);
    std::string path;
    return RecordPath(path) ? path : name_;
}
