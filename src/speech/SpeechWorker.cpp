/*
 * Runs the speech worker thread. It creates both voices, reports start-up through a promise, then
 * loops: it waits on the wait set, copies the UI thread's requests and generation under the mutex,
 * and hands them to one SpeechScheduler pass. After each pass it logs any playback stall, stores
 * any voice failure for the UI thread, and, when the generation changed, acknowledges it through
 * the condition variable. A failed wait, pass or voice creation, or an exception, marks the shared
 * state failed; a stop request ends the loop through StopSpeech.
 */
#include "speech/SpeechWorker.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "speech/SpeechScheduler.h"

namespace vantora::speech {

namespace {

// Sets the start-up promise at most once. The thread entry calls Make(false) unconditionally at
// the end, and a second set_value on a std::promise would throw.
class StartReport {
public:
    explicit StartReport(std::promise<bool> promise) : promise_(std::move(promise)) {}

    void Make(bool started) {
        if (!made_) {
            made_ = true;
            promise_.set_value(started);
        }
    }
    bool Made() const { return made_; }

private:
    std::promise<bool> promise_;
    bool made_ = false;
};

// The flag is set and the broadcast is sent under the mutex, so a UI thread that checks and then
// waits on acknowledgement cannot miss the wake-up. The user callback runs only after the lock is
// released.
void MarkFailed(SpeechWorkerState& state) {
    {
        std::lock_guard lock(state.mutex);
        state.failed.store(true);
        state.acknowledgement.notify_all();
    }
    if (state.engines.failed) {
        state.engines.failed();
    }
}

// Time left before the current utterance overruns: SpeakingSince plus playbackTimeout minus now,
// clamped at zero so an overdue utterance makes the wait return at once. For example, since 1000,
// timeout 500 and now 1200 give 300 ns. With nothing speaking there is no limit.
std::optional<std::chrono::nanoseconds> PlaybackWaitLimit(const SpeechWorkerState& state,
                                                          const SpeechScheduler& scheduler) {
    const std::optional<std::int64_t> since = scheduler.SpeakingSince();
    if (!since.has_value()) {
        return std::nullopt;
    }
    const std::int64_t deadline = *since + state.engines.playbackTimeout.count();
    return std::chrono::nanoseconds(std::max<std::int64_t>(deadline - state.engines.steadyNow(), 0));
}

void LogPlaybackStall(const SpeechWorkerState& state, const SpeechPlaybackStall& stall) {
    // With no sink, stalls are dropped without a trace.
    if (state.engines.sink == nullptr) {
        return;
    }
    diagnostics::DiagnosticEntry entry;
    entry.level = diagnostics::DiagnosticLevel::Warning;
    entry.component = "speech";
    entry.stage = "playback_stalled";
    entry.symbol = stall.symbol;
    entry.message = stall.reason;
    state.engines.sink->Write(entry);
}

// False means an engine failure.
bool RunSpeechWorker(SpeechWorkerState& state, SystemSpeechVoice& systemVoice) {
    std::unique_ptr<KokoroSpeechVoice> kokoroVoice =
        state.engines.createKokoroVoice ? state.engines.createKokoroVoice() : nullptr;
    if (kokoroVoice == nullptr) {
        return false;
    }
    SpeechScheduler scheduler(systemVoice, *kokoroVoice, *state.waitSet, state.engines.composer);
    // The request list is reused across passes. It is copied under the lock so that a pass runs
    // without holding the mutex.
    std::vector<SpeechRequest> list;
    for (;;) {
        const SpeechWakeSource source = state.waitSet->Wait(scheduler.TimerArmed(), scheduler.CompletionDescriptor(),
                                                            PlaybackWaitLimit(state, scheduler));
        if (source == SpeechWakeSource::Failed) {
            return false;
        }
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(state.mutex);
            // Stop is only seen after a wake, so whoever sets it must also signal the wake event.
            if (state.stop) {
                break;
            }
            list = state.requests;
            generation = state.generation;
        }
        // Compared after the pass, so a generation is acknowledged only once the scheduler has
        // handled it.
        const std::uint64_t seenBefore = scheduler.LastSeenGeneration();
        const bool ok = scheduler.RunPass(source, list, generation, state.engines.steadyNow());
        if (!ok) {
            return false;
        }
        if (std::optional<SpeechPlaybackStall> stall = scheduler.TakePlaybackStall()) {
            LogPlaybackStall(state, *stall);
        }
        if (std::optional<SpeechVoiceFailure> failure = scheduler.TakeVoiceFailure()) {
            {
                std::lock_guard lock(state.mutex);
                state.voiceFailure = std::move(failure);
            }
            if (state.engines.voiceFailed) {
                state.engines.voiceFailed();
            }
        }
        if (generation != seenBefore) {
            std::lock_guard lock(state.mutex);
            state.acknowledgedGeneration = generation;
            state.acknowledgement.notify_all();
        }
    }
    // On stop the current speech is cut off. If that fails, the caller marks the worker failed.
    return scheduler.StopSpeech();
}

void SpeechWorkerMain(SpeechWorkerState& state, StartReport& report) {
    std::unique_ptr<SystemSpeechVoice> systemVoice =
        state.engines.createSystemVoice ? state.engines.createSystemVoice() : nullptr;
    // Start-up fails when the system voice cannot be created, cannot select the default voice, or
    // has no completion descriptor. A Kokoro creation failure comes after the report, so it counts
    // as started and then as failed.
    if (systemVoice == nullptr || !systemVoice->SelectVoice("") || systemVoice->CompletionDescriptor() < 0) {
        report.Make(false);
        return;
    }
    report.Make(true);
    if (!RunSpeechWorker(state, *systemVoice)) {
        MarkFailed(state);
    }
}

}  // namespace

void SpeechWorkerThreadEntry(SpeechWorkerState& state, std::promise<bool> startReport) {
    StartReport report(std::move(startReport));
    try {
        SpeechWorkerMain(state, report);
    } catch (...) {
        // An exception before the report leaves it to the Make(false) below. After the report, the
        // shared state is marked failed instead.
        if (report.Made()) {
            MarkFailed(state);
        }
    }
    // Does nothing when start-up was already reported; otherwise the starter learns the worker
    // ended before it could start.
    report.Make(false);
}

}  // namespace vantora::speech
