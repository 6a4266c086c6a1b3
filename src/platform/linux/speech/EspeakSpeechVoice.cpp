/*
 * Speaks espeak-ng utterances on one worker thread, started by the first SpeakMarkup, and reports
 * each end through an eventfd. SpeakMarkup numbers each markup and queues it. Run takes the
 * markups in order, prepares and begins the shared output, streams converted samples into it,
 * finishes playback and records the outcome. Purge empties the queue and raises purgedThrough_ to
 * the latest number, so every utterance at or below it counts as cut off wherever Run checks.
 * TakeCompletion compares these counters with the latest number to tell finished, pending, stalled
 * and failed apart.
 */
#include "platform/linux/speech/EspeakSpeechVoice.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/speech/CompletionEvent.h"
#include "platform/linux/speech/EspeakEngine.h"
#include "platform/linux/speech/EspeakVoices.h"

namespace vantora::platform::linux {
namespace {

// Numbers come from lastNumber_ in queueing order, starting at 1, so comparing one with
// purgedThrough_ tells whether a purge came after it was queued.
struct Utterance {
    std::string markup;
    std::uint64_t number = 0;
};

}  // namespace

class EspeakSpeechVoice::Implementation {
public:
    Implementation(std::shared_ptr<AudioOutput> output, int sampleRate, int completion)
        : output_(std::move(output)), sampleRate_(sampleRate), completion_(completion) {}

    // Shutdown is raised and playback cut off under the lock before the worker is woken and
    // joined. The cut-off makes a running synthesis stop at its next chunk. The eventfd is closed
    // only after the join, because Run may still signal it.
    ~Implementation() {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
            CutOffLocked();
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(completion_);
    }

    int CompletionDescriptor() const noexcept { return completion_; }

    speech::SpeechCompletion TakeCompletion() noexcept {
        // The count is drained first so the descriptor stops polling readable. The answer comes
        // from the counters, not from how many signals arrived.
        DrainEventCount(completion_);
        std::lock_guard lock(mutex_);
        if (failed_) {
            return speech::SpeechCompletion::Failed;
        }
        // A completion of an utterance that was cut off or superseded must not end the current one.
        const std::uint64_t ended = std::max(finishedThrough_, purgedThrough_.load());
        if (ended < lastNumber_) {
            return speech::SpeechCompletion::Pending;
        }
        // A stall recorded for an earlier utterance no longer counts once a later one is the
        // latest.
        return stalledNumber_ == lastNumber_ ? speech::SpeechCompletion::Stalled : speech::SpeechCompletion::Finished;
    }

    bool Purge() noexcept {
        std::lock_guard lock(mutex_);
        CutOffLocked();
        return true;
    }

    bool SelectVoice(std::string_view voiceId) noexcept {
        try {
            // Takes the engine lock rather than mutex_, so it waits while a synthesis is running.
            // Any exception becomes false.
            return SelectEspeakVoice(voiceId, EspeakEngineSelectionTarget());
        } catch (...) {
            return false;
        }
    }

    bool SpeakMarkup(std::string_view markup) noexcept {
        try {
            std::lock_guard lock(mutex_);
            if (failed_ || shutdown_) {
                return false;
            }
            if (!thread_.joinable()) {
                // A thread that cannot start throws, which is caught below and returns false
                // before anything is queued.
                thread_ = std::thread([this] { Run(); });
            }
            queue_.push_back({std::string(markup), ++lastNumber_});
        } catch (...) {
            return false;
        }
        // The worker is notified after the lock is released, so on waking it need not block on the
        // mutex again.
        wake_.notify_one();
        return true;
    }

private:
    // Called with mutex_ held.
    void CutOffLocked() {
        queue_.clear();
        // Storing the latest number marks every queued and running utterance as cut off, including
        // one Run has already taken off the queue.
        purgedThrough_.store(lastNumber_);
        // The output is shared with the Kokoro voice: stop it only while it plays for this one.
        if (playing_) {
            output_->Stop();
            playing_ = false;
        }
    }

    // The lock is dropped around Prepare and again around synthesis and Finish. After each, the
    // utterance is checked again, because a purge may have come in meanwhile. A cut-off utterance
    // leaves no completion and no failure behind.
    void Run() noexcept {
        std::vector<float> converted;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return shutdown_ || !queue_.empty(); });
            if (shutdown_) {
                return;
            }
            Utterance utterance = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            bool ok = output_->Prepare();
            lock.lock();
            if (IsCutOff(utterance)) {
                continue;
            }
            // Begin under the mutex, so a purge either comes first (and is seen above) or stops it.
            ok = ok && output_->Begin(sampleRate_);
            playing_ = ok;
            lock.unlock();

            // Both a cut-off and a refused write stop synthesis; only the second fails the utterance.
            bool writeRefused = false;
            const EspeakSampleSink sink = [&](std::span<const short> samples) {
                if (IsCutOff(utterance)) {
                    return false;
                }
                // The buffer keeps its capacity across chunks. Samples scale by 1/32768, so -32768
                // gives -1.0 and 16384 gives 0.5.
                converted.resize(samples.size());
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    converted[i] = static_cast<float>(samples[i]) / 32768.0F;
                }
                writeRefused = !output_->Write(converted);
                return !writeRefused;
            };
            // Nothing is synthesised when the output did not begin. A stop requested for a cut-off
            // still returns success here and is caught by the check after relocking.
            ok = ok && SynthesizeEspeakSsml(utterance.markup, sink) && !writeRefused;
            PlaybackResult played = PlaybackResult::Failed;
            if (ok) {
                played = output_->Finish(PlaybackGrace);
            }
            lock.lock();
            playing_ = false;
            if (IsCutOff(utterance)) {
                continue;
            }
            // A late device ends only this utterance: the voice itself can still speak.
            if (!ok || played == PlaybackResult::Failed) {
                // failed_ is never cleared, so from now on SpeakMarkup refuses and TakeCompletion
                // reports Failed.
                failed_ = true;
            } else if (played == PlaybackResult::TimedOut) {
                stalledNumber_ = utterance.number;
            }
            // finishedThrough_ rises before the signal, so a TakeCompletion woken by the signal
            // already sees the new number.
            finishedThrough_ = utterance.number;
            SignalCompletionEvent(completion_);
        }
    }

    bool IsCutOff(const Utterance& utterance) const { return utterance.number <= purgedThrough_.load(); }

    const std::shared_ptr<AudioOutput> output_;
    const int sampleRate_;
    const int completion_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::deque<Utterance> queue_;
    std::uint64_t lastNumber_ = 0;
    std::uint64_t finishedThrough_ = 0;
    std::uint64_t stalledNumber_ = 0;  // the last utterance whose playback ran late
    // Atomic because the sink reads it while mutex_ is released.
    std::atomic<std::uint64_t> purgedThrough_{0};
    bool playing_ = false;
    bool failed_ = false;
    bool shutdown_ = false;
};

// Any failed step gives nothing. The eventfd is opened last, so no earlier failure leaves a
// descriptor open, and from then on Implementation owns it and closes it.
std::unique_ptr<EspeakSpeechVoice> EspeakSpeechVoice::Create(std::shared_ptr<AudioOutput> output) {
    if (output == nullptr) {
        return nullptr;
    }
    const std::optional<int> sampleRate = InitializeEspeak();
    if (!sampleRate) {
        return nullptr;
    }
    const int completion = OpenCompletionEvent();
    if (completion < 0) {
        return nullptr;
    }
    return std::unique_ptr<EspeakSpeechVoice>(
        new EspeakSpeechVoice(std::make_unique<Implementation>(std::move(output), *sampleRate, completion)));
}

EspeakSpeechVoice::EspeakSpeechVoice(std::unique_ptr<Implementation> implementation)
    : implementation_(std::move(implementation)) {}
EspeakSpeechVoice::~EspeakSpeechVoice() = default;

int EspeakSpeechVoice::CompletionDescriptor() const noexcept {
    return implementation_->CompletionDescriptor();
}
speech::SpeechCompletion EspeakSpeechVoice::TakeCompletion() noexcept {
    return implementation_->TakeCompletion();
}
bool EspeakSpeechVoice::Purge() noexcept {
    return implementation_->Purge();
}
bool EspeakSpeechVoice::SelectVoice(std::string_view voiceId) noexcept {
    return implementation_->SelectVoice(voiceId);
}
bool EspeakSpeechVoice::SpeakMarkup(std::string_view markup) noexcept {
    return implementation_->SpeakMarkup(markup);
}

}  // namespace vantora::platform::linux
