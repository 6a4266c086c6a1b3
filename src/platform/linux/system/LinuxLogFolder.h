#pragma once

#include <string>
#include <string_view>

namespace vantora::platform::linux {

// $XDG_STATE_HOME (else ~/.local/state) followed by Vantora/VantoraTicker/logs.
bool ResolveLinuxLogFolder(std::string& folder);

// Creates the folder and every missing parent with mode 0700; true when it exists as a folder.
bool CreatePrivateFolders(const std::string& folder);

// Deletes the regular files of folder that are log files of day; other entries are never touched.
bool RemoveSameDayLogs(const std::string& folder, std::string_view day, std::string& error);

}  // namespace vantora::platform::linux
