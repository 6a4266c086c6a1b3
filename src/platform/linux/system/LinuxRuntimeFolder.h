#pragma once

#include <sys/types.h>

#include <string>

namespace vantora::platform::linux {

// Where the folder may live; tests point both at folders of their own.
struct RuntimeFolderBases {
    std::string userRuntime = "/run/user";  // holds <uid> folders made by the login manager
    std::string temporary = "/tmp";
};

// The user's one runtime folder, the same for every start of the uid whatever its environment
// says: <userRuntime>/<uid>/vantora-ticker when <userRuntime>/<uid> is a real folder of the uid
// that no one else can write to, else <temporary>/vantora-ticker-<uid>.
std::string RuntimeFolderFor(uid_t uid, const RuntimeFolderBases& bases = {});
bool ResolveRuntimeFolder(std::string& folder);

// Creates the folder (mode 0700) when it is missing and opens it; -1 unless it is a real folder
// (not a symbolic link) owned by owner with no access for group or others.
int OpenPrivateRuntimeFolder(const std::string& folder, uid_t owner);

}  // namespace vantora::platform::linux
