#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "auth/InstanceLockSystem.h"

enum class InstanceLockResult : std::uint8_t { Acquired = 0, AnotherInstanceRuns = 1, Failed = 2 };

// Keeps a second instance of the program from starting for the same user: an application lock per
// user and an authorization lock per logon session, held together until Release.
class SingleInstanceLock {
public:
    struct Dependencies {
        std::shared_ptr<InstanceLockSystem> locks;
    };

    // suffix lets independent instances coexist (tests); the program passes an empty one.
    SingleInstanceLock(std::string suffix, Dependencies dependencies);
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

    // Failed and AnotherInstanceRuns leave no lock held.
    InstanceLockResult Acquire();
    void Release() noexcept;

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};
