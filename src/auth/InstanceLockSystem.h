#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A named lock this process holds until the object is destroyed.
class HeldInstanceLock {
public:
    virtual ~HeldInstanceLock() = default;
};

enum class InstanceLockAttempt : std::uint8_t { Acquired, HeldElsewhere, Failed };

// Named locks private to the user, which the system releases when their holder ends.
class InstanceLockSystem {
public:
    virtual ~InstanceLockSystem() = default;
    // The user the process runs as, as text usable inside a lock name.
    virtual bool CurrentUserIdString(std::string& out) = 0;
    // The process's logon session, as text usable inside a lock name.
    virtual bool CurrentSessionIdString(std::string& out) = 0;
    // held is set only when the result is Acquired.
    virtual InstanceLockAttempt TryAcquire(const std::string& name, std::unique_ptr<HeldInstanceLock>& held) = 0;
};
