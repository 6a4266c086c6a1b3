#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// File access of the settings file, kept behind this interface so that the reader and writer stay
// portable and every step of a save can be made to fail in tests.

class SettingsFileOutput {
public:
    virtual ~SettingsFileOutput() = default;
    virtual bool Write(std::string_view bytes) = 0;
    // The written bytes reach the disk.
    virtual bool Flush() = 0;
    virtual bool Close() = 0;
};

enum class SettingsFileReadStatus { Read, Missing, Failed };

class SettingsFileSystem {
public:
    virtual ~SettingsFileSystem() = default;
    // The user's configuration folder; false when it cannot be determined.
    virtual bool ConfigurationFolder(std::string& folder) = 0;
    // Reads a whole regular file of at most maxBytes. Missing when the file or a folder on its path does
    // not exist; Failed for anything else that stops the read, a larger file included.
    virtual SettingsFileReadStatus ReadFile(const std::string& path, std::size_t maxBytes, std::string& content) = 0;
    // Creates the folder and any missing parents, private to the user.
    virtual bool CreateFolders(const std::string& folder) = 0;
    // Creates or truncates a file private to the user; null on failure.
    virtual std::unique_ptr<SettingsFileOutput> CreateFile(const std::string& path) = 0;
    // Moves source onto target, replacing target in one step.
    virtual bool ReplaceFile(const std::string& source, const std::string& target) = 0;
    // Makes a completed replacement in the folder durable.
    virtual bool SyncFolder(const std::string& folder) = 0;
    virtual void RemoveFile(const std::string& path) = 0;
};
