#pragma once
// Owns the order between a Schwab sign-out and the saves of what it deletes.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "broker/schwab/SchwabCredentialPersistence.h"

// Counts the sign-outs asked for. A save set up before a sign-out (a client's rotated refresh token) is
// refused once the sign-out is counted, and a deletion first waits for the saves already let through,
// so none of them lands after it. Any thread.
class SchwabSignOutGate {
public:
    // Counts a sign-out and runs record under the lock: no save checked against the old count starts after.
    bool CountSignOut(const std::function<bool()>& record);
    std::uint64_t SignOutsAsked();
    // Runs clear unless a sign-out was counted since signOuts; false then.
    bool ClearAsOf(std::uint64_t signOuts, const std::function<void()>& clear);
    // Runs save unless a sign-out was counted since signOuts; false then, and nothing is saved.
    bool SaveAsOf(std::uint64_t signOuts, const std::function<bool()>& save);
    // Waits for the saves SaveAsOf let through to end (the keyring bounds each).
    void WaitForSaves();

private:
    void EndSave();

    std::mutex mutex_;
    std::condition_variable savesEnded_;
    std::uint64_t signOuts_ = 0;
    std::size_t savesUnderWay_ = 0;
};

// Where a Schwab client made when signOuts sign-outs were counted saves its rotated tokens: through
// persistence until the next sign-out, and never after it.
std::shared_ptr<vantora::broker::SchwabCredentialPersistence> SaveUntilSignOut(
    std::shared_ptr<SchwabSignOutGate> gate, std::shared_ptr<vantora::broker::SchwabCredentialPersistence> persistence,
    std::uint64_t signOuts);
