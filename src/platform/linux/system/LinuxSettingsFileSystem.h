#pragma once

#include "app/SettingsFileSystem.h"

namespace vantora::platform::linux {

// Settings files under $XDG_CONFIG_HOME (else ~/.config): folders 0700, files 0600, no symbolic
// link followed at the file itself, every descriptor close-on-exec.
class LinuxSettingsFileSystem final : public SettingsFileSystem {
public:
    bool ConfigurationFolder(std::string& folder) override;
    SettingsFileReadStatus ReadFile(const std::string& path, std::size_t maxBytes, std::string& content) override;
    bool CreateFolders(const std::string& folder) override;
    std::unique_ptr<SettingsFileOutput> CreateFile(const std::string& path) override;
    bool ReplaceFile(const std::string& source, const std::string& target) override;
    bool SyncFolder(const std::string& folder) override;
    void RemoveFile(const std::string& path) override;
};

}  // namespace vantora::platform::linux
