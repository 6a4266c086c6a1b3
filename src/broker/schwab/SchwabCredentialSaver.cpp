/*
 * Runs credential saves on one worker thread, started by the first Submit, that holds at most one
 * queued job. Submit replaces a queued job and marks it Superseded. Run takes the job under
 * mutex_, saves it with the lock released, then records Saved or Failed. Finish sets stopping_ and
 * joins, and Run still saves a queued job before it exits.
 */
#include "broker/schwab/SchwabCredentialSaver.h"

#include <utility>

namespace vantora::broker {

SchwabCredentialSaver::~SchwabCredentialSaver() {
    Finish();
}

void SchwabCredentialSaver::Finish() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Not joinable when no Submit ever started the thread, or when an earlier Finish already
    // joined it.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::shared_ptr<const SchwabCredentialSave> SchwabCredentialSaver::Submit(
    std::shared_ptr<SchwabCredentialPersistence> persistence, SchwabCredentials credentials) {
    std::shared_ptr<SchwabCredentialSave> outcome;
    try {
        outcome = std::make_shared<SchwabCredentialSave>();
    } catch (...) {
        return nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return nullptr;
        }
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (...) {
                return nullptr;
            }
        }
        if (queued_) {
            // The replaced Job never reaches Run; its credentials are wiped when the Job is
            // destroyed.
            queued_->outcome->outcome_ = SchwabCredentialSave::Outcome::Superseded;
        }
        queued_.emplace(Job{std::move(persistence), std::move(credentials), outcome});
    }
    wake_.notify_all();
    return outcome;
}

void SchwabCredentialSaver::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The predicate, checked under the lock, covers spurious wakeups and a notify sent before
        // this wait began.
        wake_.wait(lock, [this] { return stopping_ || queued_; });
        if (!queued_) {
            return;
        }
        // What is queued when stopping is still saved: it may be the only copy of a live refresh token.
        Job job = std::move(*queued_);
        queued_.reset();
        // Released so Submit can queue the next save while this one waits on the store.
        lock.unlock();
        bool saved = false;
        try {
            saved = job.persistence && job.persistence->Save(job.credentials);
        } catch (...) {
        }
        job.outcome->outcome_ = saved ? SchwabCredentialSave::Outcome::Saved : SchwabCredentialSave::Outcome::Failed;
        job.credentials.Wipe();
        lock.lock();
    }
}

}  // namespace vantora::broker
