/*
 * Owns the speech worker thread and its shared state, and gives the UI thread the operations that
 * hand it request lists. Each change increases the generation under the worker's mutex and wakes
 * the worker through its wait set. CancelAll always blocks, and UpdateRequests blocks when a
 * speakable symbol is lost, until the worker acknowledges that generation, fails or stops. The
 * service mutex serializes the operations and is always taken before the worker's. Until Start
 * succeeds, every other operation does nothing.
 */
#include "speech/SpeechService.h"

#include <future>
#include <mutex>
#include <system_error>
#include <utility>

#include "speech/SpeechSchedule.h"
#include "speech/SpeechWorker.h"

namespace vantora::speech {

namespace {

// A speakable symbol is removed or stops being speakable: its speech must be cut off before the
// caller goes on.
bool SpeakableSymbolLost(const std::vector<SpeechRequest>& current, const std::vector<SpeechRequest>& next) {
    // Speakability in the new list is judged by the first request with the symbol.
    for (const SpeechRequest& request : current) {
        if (request.IsSpeakable() && !IsSymbolSpeakable(next, request.symbol)) {
            return true;
        }
    }
    return false;
}

// Pairwise by position, so a reordering counts as a change.
bool ListsDiffer(const std::vector<SpeechRequest>& current, const std::vector<SpeechRequest>& next) {
    // DiffersFrom ignores quote-only changes, so a price tick never counts as a change here.
    if (current.size() != next.size()) {
        return true;
    }
    for (std::size_t index = 0; index < current.size(); ++index) {
        if (SpeechRequest::DiffersFrom(current[index], next[index])) {
            return true;
        }
    }
    return false;
}

// The wait also ends on failure or stop, so a dead worker cannot block the UI thread forever; the
// predicate is checked under the lock after each notification.
void WaitForAcknowledgement(SpeechWorkerState& state, std::unique_lock<std::mutex>& lock, std::uint64_t generation) {
    state.acknowledgement.wait(
        lock, [&] { return state.acknowledgedGeneration >= generation || state.failed.load() || state.stop; });
}

}  // namespace

class SpeechService::Implementation {
public:
    explicit Implementation(SpeechServiceDependencies dependencies) : dependencies_(std::move(dependencies)) {}

    bool Start() {
        std::lock_guard serviceLock(mutex_);
        // A second Start without a Stop is refused.
        if (worker_ != nullptr) {
            return false;
        }
        auto state = std::make_unique<SpeechWorkerState>();
        // A null factory leaves no wait set, and Start fails.
        state->waitSet = dependencies_.createWaitSet ? dependencies_.createWaitSet() : nullptr;
        if (state->waitSet == nullptr) {
            return false;
        }
        state->engines = SpeechWorkerEngines{dependencies_.createSystemVoice, dependencies_.createKokoroVoice,
                                             dependencies_.steadyNow,         dependencies_.playbackTimeout,
                                             dependencies_.composer,          dependencies_.failed,
                                             dependencies_.voiceFailed,       dependencies_.sink};
        // The worker reports through the promise whether its engine could be set up; get blocks
        // until it does.
        std::promise<bool> startReport;
        std::future<bool> started = startReport.get_future();
        try {
            state->thread = std::thread(SpeechWorkerThreadEntry, std::ref(*state), std::move(startReport));
        } catch (const std::system_error&) {
            return false;
        }
        if (!started.get()) {
            // The worker has already given its report, so it is joined before its state is
            // discarded.
            state->thread.join();
            return false;
        }
        worker_ = std::move(state);
        return true;
    }

    void UpdateRequests(std::vector<SpeechRequest> requests) {
        std::lock_guard serviceLock(mutex_);
        if (worker_ == nullptr) {
            return;
        }
        SpeechWorkerState& state = *worker_;
        std::unique_lock workerLock(state.mutex);
        // Both checks compare against the old list, so they must run before it is replaced.
        const bool mustWait = SpeakableSymbolLost(state.requests, requests);
        const bool changed = ListsDiffer(state.requests, requests);
        // Replaced even when unchanged, so the next announcement reads the latest quotes.
        state.requests = std::move(requests);
        if (!changed) {
            return;
        }
        const std::uint64_t generation = ++state.generation;
        // The lock is released before waking the worker and taken again only to wait. For example,
        // generation 4 becomes 5, and the wait lasts until acknowledgedGeneration reaches 5.
        workerLock.unlock();
        state.waitSet->SignalWake();
        if (mustWait) {
            workerLock.lock();
            WaitForAcknowledgement(state, workerLock, generation);
        }
    }

    void CancelAll() {
        std::lock_guard serviceLock(mutex_);
        if (worker_ == nullptr) {
            return;
        }
        SpeechWorkerState& state = *worker_;
        std::unique_lock workerLock(state.mutex);
        // Every request is disabled, so nothing is speakable in this generation. Unlike
        // UpdateRequests, CancelAll always waits.
        for (SpeechRequest& request : state.requests) {
            request.enabled = false;
        }
        const std::uint64_t generation = ++state.generation;
        state.waitSet->SignalWake();
        WaitForAcknowledgement(state, workerLock, generation);
    }

    bool HasFailed() const {
        std::lock_guard serviceLock(mutex_);
        return worker_ != nullptr && worker_->failed.load();
    }

    std::optional<SpeechVoiceFailure> TakeVoiceFailure() {
        std::lock_guard serviceLock(mutex_);
        if (worker_ == nullptr) {
            return std::nullopt;
        }
        std::lock_guard workerLock(worker_->mutex);
        return std::exchange(worker_->voiceFailure, std::nullopt);
    }

    void Stop() {
        std::lock_guard serviceLock(mutex_);
        // Moving the worker out first makes any later Stop, including the destructor's, do
        // nothing.
        std::unique_ptr<SpeechWorkerState> state = std::move(worker_);
        if (state == nullptr) {
            return;
        }
        {
            std::lock_guard workerLock(state->mutex);
            // stop is set under the worker's mutex, so any wait that tests it sees the change.
            state->stop = true;
        }
        state->waitSet->SignalWake();
        state->thread.join();
    }

private:
    SpeechServiceDependencies dependencies_;
    mutable std::mutex mutex_;  // the service mutex: always taken before the worker's
    std::unique_ptr<SpeechWorkerState> worker_;
};

SpeechService::SpeechService(SpeechServiceDependencies dependencies)
    : implementation_(std::make_unique<Implementation>(std::move(dependencies))) {}

// Ends and joins the worker, as Stop does.
SpeechService::~SpeechService() {
    implementation_->Stop();
}

bool SpeechService::Start() {
    return implementation_->Start();
}

void SpeechService::UpdateRequests(std::vector<SpeechRequest> requests) {
    implementation_->UpdateRequests(std::move(requests));
}

void SpeechService::CancelAll() {
    implementation_->CancelAll();
}

bool SpeechService::HasFailed() const {
    return implementation_->HasFailed();
}

std::optional<SpeechVoiceFailure> SpeechService::TakeVoiceFailure() {
    return implementation_->TakeVoiceFailure();
}

void SpeechService::Stop() {
    implementation_->Stop();
}

}  // namespace vantora::speech
