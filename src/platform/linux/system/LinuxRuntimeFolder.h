#pragma once

#include <sys/types.h>

#include <string>

namespace vantora::platform::linux {

// $XDG_RUNTIME_DIR/vantora-ticker, else /tmp/vantora-ticker-<uid>.
bool ResolveRuntimeFolder(std::string& folder);

// Creates the folder (mode 0700) when it is missing and opens it; -1 unless it is a real folder
// (not a symbolic link) owned by owner with no access for group or others.
int OpenPrivateRuntimeFolder(const std::string& folder, uid_t owner);

}  // namespace vantora::platform::linux
