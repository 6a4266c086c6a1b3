/*
 * Keeps a client's rotated-token saves from landing after a Schwab sign-out or configuration save.
 * Two counters under one mutex mark those events, and SaveAsOf lets a save through only while the
 * count it was made with still holds. A count of saves in flight lets WaitForSaves block until
 * each admitted save has returned. SaveUntilReplaced wraps a persistence so that every Save goes
 * through SaveAsOf with the count fixed when the wrapper was made.
 */
#include "shell/SchwabSignOutGate.h"

#include <utility>

namespace {

class SignedInPersistence final : public vantora::broker::SchwabCredentialPersistence {
public:
    SignedInPersistence(std::shared_ptr<SchwabSignOutGate> gate,
                        std::shared_ptr<vantora::broker::SchwabCredentialPersistence> persistence,
                        std::uint64_t changes)
        : gate_(std::move(gate)), persistence_(std::move(persistence)), changes_(changes) {}

    bool Save(const vantora::broker::SchwabCredentials& credentials) override {
        // The lambda takes credentials by reference, and SaveAsOf runs it before returning, so the
        // reference stays valid. A refused save returns false without reaching persistence_.
        return gate_->SaveAsOf(changes_, [&] { return persistence_->Save(credentials); });
    }

private:
    const std::shared_ptr<SchwabSignOutGate> gate_;
    const std::shared_ptr<vantora::broker::SchwabCredentialPersistence> persistence_;
    const std::uint64_t changes_;
};

}  // namespace

bool SchwabSignOutGate::CountSignOut(const std::function<bool()>& record) {
    const std::lock_guard lock(mutex_);
    // A sign-out raises both counters. ClearAsOf checks only signOuts_ and SaveAsOf checks
    // changes_, so a sign-out refuses later saves as well as stale clears.
    ++signOuts_;
    ++changes_;
    return record();
}

std::uint64_t SchwabSignOutGate::SignOutsAsked() {
    const std::lock_guard lock(mutex_);
    return signOuts_;
}

void SchwabSignOutGate::CountConfigurationSave() {
    const std::lock_guard lock(mutex_);
    ++changes_;
}

std::uint64_t SchwabSignOutGate::ChangesCounted() {
    const std::lock_guard lock(mutex_);
    return changes_;
}

bool SchwabSignOutGate::ClearAsOf(std::uint64_t signOuts, const std::function<void()>& clear) {
    const std::lock_guard lock(mutex_);
    if (signOuts_ != signOuts)
        return false;
    clear();
    return true;
}

bool SchwabSignOutGate::SaveAsOf(std::uint64_t changes, const std::function<bool()>& save) {
    {
        const std::lock_guard lock(mutex_);
        // The check and the increment share the lock with CountSignOut. A sign-out is therefore
        // counted either before this check, which refuses the save, or after the save is in
        // savesUnderWay_, where WaitForSaves sees it.
        if (changes_ != changes)
            return false;
        ++savesUnderWay_;
    }
    // Outside the lock: a sign-out never waits for the keyring, only its deletion or a configuration save does.
    struct Ended {
        SchwabSignOutGate& gate;
        // Runs when save returns or throws, so savesUnderWay_ always drops back and WaitForSaves
        // cannot wait forever on a save that threw.
        ~Ended() { gate.EndSave(); }
    } ended{*this};
    return save();
}

void SchwabSignOutGate::WaitForSaves() {
    std::unique_lock lock(mutex_);
    savesEnded_.wait(lock, [this] { return savesUnderWay_ == 0; });
}

void SchwabSignOutGate::EndSave() {
    {
        const std::lock_guard lock(mutex_);
        --savesUnderWay_;
    }
    // Notified after the mutex is released. Waiters recheck savesUnderWay_ under the lock, so
    // waking all of them is harmless.
    savesEnded_.notify_all();
}

std::shared_ptr<vantora::broker::SchwabCredentialPersistence> SaveUntilReplaced(
    std::shared_ptr<SchwabSignOutGate> gate, std::shared_ptr<vantora::broker::SchwabCredentialPersistence> persistence,
    std::uint64_t changes) {
    return std::make_shared<SignedInPersistence>(std::move(gate), std::move(persistence), changes);
}
