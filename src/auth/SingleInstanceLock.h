#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "auth/InstanceLockSystem.h"

enum class InstanceLockResult : std::uint8_t {
    Acquired = 0,
    AnotherInstanceRuns = 1,
    Failed = 2,
    AnotherInstanceStillQuitting = 3,
};

// Keeps a second instance of the program from starting for the same user: an application lock per
// user and an authorization lock per logon session, held together until Release. A running lock, taken
// first, tells a running instance from one that is quitting: a quitting instance gives it up while it
// still finishes its work, and a start then waits for the other two.
class SingleInstanceLock {
public:
    struct Dependencies {
        std::shared_ptr<InstanceLockSystem> locks;
        // How long a start waits for an instance that is quitting.
        std::chrono::milliseconds quitWait{10000};
    };

    // suffix lets independent instances coexist (tests); the program passes an empty one.
    SingleInstanceLock(std::string suffix, Dependencies dependencies);
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

    // Anything but Acquired leaves no lock held. AnotherInstanceStillQuitting: an instance that was
    // quitting still held its locks after quitWait.
    InstanceLockResult Acquire();
    // This instance has begun quitting: a start from now on waits for Release instead of giving way.
    void Quitting() noexcept;
    void Release() noexcept;

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};
