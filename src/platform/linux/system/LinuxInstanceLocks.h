#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "auth/InstanceLockSystem.h"

namespace vantora::platform::linux {

// flock(2) locks on files in the user's private runtime folder. A logon session is not a
// separate scope here: the session text is the user id as well.
class LinuxInstanceLocks final : public InstanceLockSystem {
public:
    struct Dependencies {
        std::function<bool(std::string&)> resolveFolder;
        uid_t owner = 0;  // whom the folder and the lock files must belong to
    };
    static Dependencies DefaultDependencies();

    LinuxInstanceLocks();
    explicit LinuxInstanceLocks(Dependencies dependencies);

    bool CurrentUserIdString(std::string& out) override;
    bool CurrentSessionIdString(std::string& out) override;
    InstanceLockAttempt TryAcquire(const std::string& name, std::unique_ptr<HeldInstanceLock>& held) override;

private:
    Dependencies dependencies_;
};

}  // namespace vantora::platform::linux
