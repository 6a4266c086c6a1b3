#pragma once
// Owns the order between a Schwab sign-out and the saves of what it deletes.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "broker/schwab/SchwabCredentialPersistence.h"

// Counts the sign-outs asked for, and with them the configuration saves. A client's save (a rotated refresh
// token) set up before either is refused once it is counted, and a deletion or a configuration save first
// waits for the saves already let through, so none of them lands after it. Any thread.
class SchwabSignOutGate {
public:
    // Counts a sign-out and runs record under the lock: no save checked against the old count starts after.
    bool CountSignOut(const std::function<bool()>& record);
    std::uint64_t SignOutsAsked();
    // Counts a configuration save about to be written: the clients made before it save nothing from here on.
    void CountConfigurationSave();
    // The sign-outs and configuration saves counted; a client made now saves until the next one.
    std::uint64_t ChangesCounted();
    // Runs clear unless a sign-out was counted since signOuts; false then.
    bool ClearAsOf(std::uint64_t signOuts, const std::function<void()>& clear);
    // Runs save unless a sign-out or a configuration save was counted since changes; false then, and nothing
    // is saved.
    bool SaveAsOf(std::uint64_t changes, const std::function<bool()>& save);
    // Waits for the saves SaveAsOf let through to end (the keyring bounds each).
    void WaitForSaves();

private:
    void EndSave();

    std::mutex mutex_;
    std::condition_variable savesEnded_;
    std::uint64_t signOuts_ = 0;
    std::uint64_t changes_ = 0;
    std::size_t savesUnderWay_ = 0;
};

// Where a Schwab client made when changes were counted saves its rotated tokens: through persistence until
// the next sign-out or configuration save, and never after it.
std::shared_ptr<vantora::broker::SchwabCredentialPersistence> SaveUntilReplaced(
    std::shared_ptr<SchwabSignOutGate> gate, std::shared_ptr<vantora::broker::SchwabCredentialPersistence> persistence,
    std::uint64_t changes);
