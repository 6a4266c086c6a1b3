#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "broker/schwab/SchwabCredentialPersistence.h"
#include "broker/schwab/SchwabCredentials.h"

namespace vantora::broker {

// How one save handed to a SchwabCredentialSaver ended; read from any thread.
class SchwabCredentialSave {
public:
    enum class Outcome : std::uint8_t { Pending, Saved, Failed, Superseded };
    Outcome Result() const noexcept { return outcome_.load(); }

private:
    friend class SchwabCredentialSaver;
    std::atomic<Outcome> outcome_{Outcome::Pending};
};

// Writes rotated Schwab credentials on a thread of its own, so neither a client's worker nor whoever
// stops the client waits for the keyring. It is shared by the clients and by an owner that outlives
// them: a save still running when its client stops finishes on its own, and the last owner's
// destruction waits for it (the keyring bounds each save) and joins the thread.
class SchwabCredentialSaver {
public:
    SchwabCredentialSaver() = default;
    ~SchwabCredentialSaver();
    SchwabCredentialSaver(const SchwabCredentialSaver&) = delete;
    SchwabCredentialSaver& operator=(const SchwabCredentialSaver&) = delete;

    // Queues the save. Only the newest credentials count (the server has retired the older refresh
    // token), so a save still queued is replaced and reports Superseded. Null when the thread cannot start.
    std::shared_ptr<const SchwabCredentialSave> Submit(std::shared_ptr<SchwabCredentialPersistence> persistence,
                                                       SchwabCredentials credentials);
    // Waits for the save under way and the one queued (the keyring bounds each), then joins the thread;
    // a later Submit saves nothing and gives null. The destructor does the same.
    void Finish();

private:
    struct Job {
        std::shared_ptr<SchwabCredentialPersistence> persistence;
        SchwabCredentials credentials;
        std::shared_ptr<SchwabCredentialSave> outcome;
    };

    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> queued_;
    bool stopping_ = false;
    std::thread thread_;  // started by the first Submit
};

}  // namespace vantora::broker
