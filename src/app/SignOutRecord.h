#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/SettingsFileSystem.h"

// A sign-out the user asked for whose deletion has not been seen to finish, kept as a small file beside
// settings.v1 (which stays as it is). A deletion cut off by a quit, a crash or a keyring that does not
// answer leaves the record behind, so the next read of the saved configuration finishes the deletion, or
// says it is unfinished, instead of going live on the authorization the user asked to delete. Each call
// may come from any thread.
class SignOutRecord {
public:
    // name: the record's file name in the settings folder.
    SignOutRecord(std::unique_ptr<SettingsFileSystem> files, std::string name);

    // Written and on disk; false when it could not be.
    bool Record();
    // A sign-out is recorded; also when the record is there but cannot be read.
    bool Pending();
    // Gone and on disk; false when it is still there or the folder could not be synced.
    bool Clear();
    // Where the record is kept, for a person to find it: its path, or its name when the folder is unknown.
    std::string Location();

private:
    bool RecordPath(std::string& path);

    std::mutex mutex_;
    std::unique_ptr<SettingsFileSystem> files_;
    std::string name_;
};
