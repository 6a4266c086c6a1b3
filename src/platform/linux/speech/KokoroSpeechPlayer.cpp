/*
 * Speaks utterances with the Kokoro voices on a worker thread. Speak stores one pending utterance
 * under mutex_, and Run takes it, synthesises each pitch group through a KokoroRuntime and plays
 * the joined samples on the shared output. When the utterance ends, Run signals the completion
 * descriptor, and TakeCompletion turns that into a status. The runtime is loaded once, lazily,
 * after the probe program has created the engine in its own process. generation_ stamps each
 * accepted utterance, and every cancel increments it. Work whose stamp no longer matches is
 * dropped silently, and the generation callback uses the same test to stop the runtime early.
 */
#include "platform/linux/speech/KokoroSpeechPlayer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/speech/CompletionEvent.h"
#include "platform/linux/speech/KokoroEngineProbe.h"
#include "platform/linux/speech/KokoroFiles.h"
#include "platform/linux/speech/KokoroRuntime.h"
#include "platform/linux/speech/KokoroSherpaApi.h"
#include "speech/VoiceTable.h"

namespace vantora::platform::linux {
namespace {

// Audio at any other rate is rejected, and the output is opened at this rate.
constexpr std::int32_t KokoroSampleRate = 24000;
// The base speaking speed. A pitch group divides it by its factor before resampling.
constexpr float KokoroSpeed = 1.2F;
// 2^31 bytes, which is 536,870,912 float samples or about 6.2 hours at 24000 Hz; longer joined
// audio is treated as a failure.
constexpr std::size_t MaximumUtteranceBytes = 0x80000000U;
constexpr const char* PlaybackFailure = "The audio output could not play the Kokoro voice.";

// generation is generation_ at acceptance; the utterance stays current until the next cancel.
struct Utterance {
    std::vector<speech::SpeechSegment> segments;
    std::int32_t speakerId = 0;
    bool directionalPitch = false;
    std::uint64_t generation = 0;
};

// Speak refuses any speaker id not listed in the voice table's KokoroVoices.
bool IsKokoroSpeaker(std::int32_t speakerId) {
    return std::any_of(speech::KokoroVoices.begin(), speech::KokoroVoices.end(),
                       [speakerId](const speech::KokoroVoice& voice) { return voice.speakerId == speakerId; });
}

// Lives on GenerateKokoroAudio's stack and reaches the callback as void*, so it is valid only
// during that one Generate call.
struct GenerationWatch {
    const std::atomic<std::uint64_t>* current;
    std::uint64_t utterance;
};

// Returns 0 as soon as a cancel has moved generation_ past this utterance's stamp, which makes the
// runtime stop early. The partial audio is then released unused.
std::int32_t KokoroGenerationCallback(const float*, std::int32_t, float, void* argument) {
    const auto* watch = static_cast<const GenerationWatch*>(argument);
    return watch->current->load() == watch->utterance ? 1 : 0;
}

}  // namespace

class KokoroSpeechPlayer::Implementation {
public:
    // Takes ownership of the completion descriptor; the destructor closes it.
    Implementation(KokoroSpeechPlayerDependencies dependencies, int completion)
        : dependencies_(std::move(dependencies)), completion_(completion) {}

    // shutdown_ is set under the lock, so the worker's wait predicate and the probe's cancel check
    // both see it. The join happens outside the lock so the worker can finish.
    ~Implementation() {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
            CancelLocked();
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(completion_);
    }

    int CompletionDescriptor() const noexcept { return completion_; }

    // The descriptor is drained first so one signal is not reported twice. A failure outranks an
    // active utterance, and Stalled is reported only for a finished utterance whose playback ran
    // late.
    speech::SpeechCompletion TakeCompletion() noexcept {
        DrainEventCount(completion_);
        std::lock_guard lock(mutex_);
        if (failed_.load()) {
            return speech::SpeechCompletion::Failed;
        }
        if (active_) {
            return speech::SpeechCompletion::Pending;
        }
        return stalled_ ? speech::SpeechCompletion::Stalled : speech::SpeechCompletion::Finished;
    }

    // Always returns true. Any utterance in flight becomes stale and ends without a completion.
    bool Purge() noexcept {
        std::lock_guard lock(mutex_);
        CancelLocked();
        return true;
    }

    bool HasFailed() const noexcept { return failed_.load(); }

    std::string FailureText() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    // Refuses after a failure or shutdown, for empty segments and for unknown speakers. The
    // earlier utterance is cancelled before the new one is stamped, so the new one carries the
    // incremented generation. The worker starts with the first accepted utterance. On any
    // exception, for example from std::thread, the utterance is dropped and false returned.
    // notify_one happens after the lock is released.
    bool Speak(std::vector<speech::SpeechSegment> segments, std::int32_t speakerId, bool directionalPitch) noexcept {
        try {
            std::unique_lock lock(mutex_);
            if (failed_.load() || shutdown_ || segments.empty() || !IsKokoroSpeaker(speakerId)) {
                return false;
            }
            CancelLocked();
            pending_ = Utterance{std::move(segments), speakerId, directionalPitch, generation_.load()};
            active_ = true;
            stalled_ = false;
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { Run(); });
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            pending_.reset();
            active_ = false;
            return false;
        }
        wake_.notify_one();
        return true;
    }

private:
    // The caller holds mutex_. Incrementing generation_ makes every in-flight step treat its
    // utterance as stale. The output is stopped only while it plays this player's audio, because
    // the system voices share it.
    void CancelLocked() {
        generation_.fetch_add(1);
        pending_.reset();
        active_ = false;
        // A completion already signalled for the old utterance must not wake the worker.
        DrainEventCount(completion_);
        if (playing_) {
            dependencies_.output->Stop();
            playing_ = false;
        }
    }

    // Reads the atomic, so the worker and the callback can test it without holding mutex_.
    bool IsCurrent(const Utterance& utterance) const { return generation_.load() == utterance.generation; }

    // The runtime is created and used only on this thread. Synthesis, the probe and Prepare run
    // with the lock released, so Speak and Purge can cancel in the meantime.
    void Run() noexcept {
        KokoroRuntime runtime;
        std::unique_lock lock(mutex_);
        for (;;) {
            // A shutdown ends the loop even when an utterance is still pending.
            wake_.wait(lock, [this] { return shutdown_ || pending_.has_value(); });
            if (shutdown_) {
                return;
            }
            Utterance utterance = std::move(*pending_);
            pending_.reset();
            lock.unlock();

            std::vector<float> samples;
            std::string failure;
            bool ok = false;
            try {
                ok = SynthesizeSegments(runtime, utterance, samples, failure);
            } catch (...) {
                ok = false;
                failure = "The Kokoro voice failed unexpectedly.";
            }
            // Preparing the output is skipped for an utterance that was cancelled during
            // synthesis.
            if (ok && IsCurrent(utterance)) {
                ok = dependencies_.output->Prepare();
                if (!ok) {
                    failure = PlaybackFailure;
                }
            }

            lock.lock();
            if (!IsCurrent(utterance)) {
                continue;  // cancelled while it was synthesised: no completion, no failure
            }
            bool stalled = false;
            if (ok) {
                // Empty audio, audio over the byte limit, or a failing Begin or Write all count as
                // a failure.
                ok = !samples.empty() && samples.size() * sizeof(float) <= MaximumUtteranceBytes &&
                     dependencies_.output->Begin(KokoroSampleRate) && dependencies_.output->Write(samples);
                // playing_ is set before Finish so that a cancel during playback stops the shared
                // output.
                playing_ = ok;
                if (ok) {
                    // The lock is released while Finish waits, for up to PlaybackGrace, so Purge
                    // or a new Speak can cut the playback off.
                    lock.unlock();
                    const PlaybackResult played = dependencies_.output->Finish(PlaybackGrace);
                    lock.lock();
                    // A late device ends only this utterance: the voice itself can still speak.
                    stalled = played == PlaybackResult::TimedOut;
                    // Only PlaybackResult::Failed marks the player as failed; a timeout ends the
                    // utterance as stalled.
                    ok = played != PlaybackResult::Failed;
                }
                playing_ = false;
            }
            // A cancel during playback leaves the utterance stale, so no completion is signalled
            // for it.
            if (IsCurrent(utterance)) {
                if (!ok) {
                    failure_ = failure.empty() ? std::string(PlaybackFailure) : std::move(failure);
                    // failed_ is never reset: every later Speak is refused, and TakeCompletion
                    // keeps reporting Failed.
                    failed_.store(true);
                }
                stalled_ = stalled;
                active_ = false;
                SignalCompletionEvent(completion_);
            }
        }
    }

    // Loads the runtime and creates the engine once. The version is checked before anything reads
    // a configuration record, and the engine is first created by the probe program, so files that
    // make the runtime end its process end only the probe.
    bool LoadRuntime(KokoroRuntime& runtime, std::string& failure) {
        // This must run without mutex_ held, because the probe's cancel lambda locks it.
        if (runtime.HasEngine()) {
            return true;
        }
        const std::filesystem::path& base = dependencies_.baseDirectory;
        if (!runtime.Load(base)) {
            failure = runtime.Failure();
            return false;
        }
        // The cancel check returns shutdown_, so destroying the player interrupts a probe that
        // could otherwise wait up to probeLimit.
        const KokoroProbeResult probe =
            RunKokoroEngineProbe(dependencies_.probeProgram, base, dependencies_.probeLimit, [this] {
                std::lock_guard lock(mutex_);
                return shutdown_;
            });
        if (!probe.ok) {
            failure = probe.failure;
            return false;
        }
        if (!runtime.CreateEngine(base)) {
            failure = runtime.Failure();
            return false;
        }
        return true;
    }

    bool SynthesizeSegments(KokoroRuntime& runtime, const Utterance& utterance, std::vector<float>& out,
                            std::string& failure) {
        // A stale utterance yields success with no samples; Run then discards it.
        if (!IsCurrent(utterance)) {
            return true;
        }
        if (!LoadRuntime(runtime, failure)) {
            return false;
        }
        // Every segment is at level 0 unless directional pitch was requested.
        const auto level = [&utterance](std::size_t i) {
            return utterance.directionalPitch ? utterance.segments[i].direction : 0;
        };
        // Consecutive segments at the same level are joined with ", " into one Generate call. For
        // example, levels 0, 0, 1 give "a, b" at factor 1 and then "c" at factor about 1.414.
        // Joining stops early once the utterance is stale.
        std::size_t index = 0;
        while (index < utterance.segments.size() && IsCurrent(utterance)) {
            const std::int32_t groupLevel = level(index);
            std::string text;
            do {
                // A phrase that normalises to empty rejects the whole utterance.
                const std::string phrase = dependencies_.normalizeText(utterance.segments[index].text);
                if (phrase.empty()) {
                    failure = "A phrase holds characters the Kokoro voice cannot read.";
                    return false;
                }
                if (!text.empty()) {
                    text.append(", ");
                }
                text.append(phrase);
                ++index;
            } while (index < utterance.segments.size() && level(index) == groupLevel);
            // Factor 2^(level/2): level 1 gives about 1.414, which is half an octave up, level -1
            // gives about 0.707, and level 2 gives 2.
            const double factor = std::pow(2.0, groupLevel * 0.5);
            if (!GenerateKokoroAudio(runtime, utterance, text, factor, out)) {
                failure = "The Kokoro voice produced no usable audio.";
                return false;
            }
        }
        return true;
    }

    bool GenerateKokoroAudio(const KokoroRuntime& runtime, const Utterance& utterance, const std::string& text,
                             double factor, std::vector<float>& out) {
        VantoraSherpaGenerationConfig config{};
        config.silenceScale = 1.0F;
        // For example, at level 1 the speed is 1.2 / 1.414, about 0.849.
        config.speed = static_cast<float>(KokoroSpeed / factor);
        config.sid = utterance.speakerId;
        GenerationWatch watch{&generation_, utterance.generation};
        const VantoraSherpaGeneratedAudio* audio = runtime.Generate(text, config, &KokoroGenerationCallback, &watch);
        const auto release = [&runtime, audio] {
            if (audio != nullptr) {
                runtime.Free(audio);
            }
        };
        // When cancelled during generation, the audio is released and success is reported with
        // nothing added.
        if (!IsCurrent(utterance)) {
            release();
            return true;
        }
        // The audio is rejected if it is null, empty, at another rate, or contains any NaN or
        // infinite sample.
        if (audio == nullptr || audio->samples == nullptr || audio->n <= 0 || audio->sampleRate != KokoroSampleRate ||
            !std::all_of(audio->samples, audio->samples + audio->n, [](float s) { return std::isfinite(s); })) {
            release();
            return false;
        }
        const auto count = static_cast<std::size_t>(audio->n);
        if (factor == 1.0) {
            out.insert(out.end(), audio->samples, audio->samples + count);
        } else {
            // Synthesised at speed 1.2 / x and resampled by x: the length of speed 1.2, the pitch times x.
            const auto produced = static_cast<std::size_t>(std::floor(static_cast<double>(count) / factor));
            out.reserve(out.size() + produced);
            for (std::size_t i = 0; i < produced; ++i) {
                const double position = static_cast<double>(i) * factor;
                const auto k = static_cast<std::size_t>(position);
                // Each output is a linear blend between samples k and k+1 at position i × factor.
                // The index for b is clamped at the last sample.
                const float a = audio->samples[std::min(k, count - 1)];
                const float b = audio->samples[std::min(k + 1, count - 1)];
                out.push_back(a + (b - a) * static_cast<float>(position - static_cast<double>(k)));
            }
        }
        release();
        return true;
    }

    const KokoroSpeechPlayerDependencies dependencies_;
    const int completion_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    // Holds at most one waiting utterance; a newer Speak replaces it.
    std::optional<Utterance> pending_;
    // Read by the worker and the generation callback without mutex_, and incremented only by
    // CancelLocked.
    std::atomic<std::uint64_t> generation_{0};
    // Atomic so that HasFailed can read it without the lock.
    std::atomic<bool> failed_{false};
    bool active_ = false;   // an accepted utterance has neither ended nor been cut off
    bool playing_ = false;  // the shared output plays this player's audio
    bool stalled_ = false;  // the last utterance ended because its playback ran late
    bool shutdown_ = false;
    std::string failure_;  // why the player failed, for the user
};

// Rejects a null output, an empty normaliser or an empty probe path; the base directory is not
// checked here. The completion descriptor opened here passes to Implementation, which closes it.
std::unique_ptr<KokoroSpeechPlayer> KokoroSpeechPlayer::Create(KokoroSpeechPlayerDependencies dependencies) {
    if (dependencies.output == nullptr || !dependencies.normalizeText || dependencies.probeProgram.empty()) {
        return nullptr;
    }
    const int completion = OpenCompletionEvent();
    if (completion < 0) {
        return nullptr;
    }
    return std::unique_ptr<KokoroSpeechPlayer>(
        new KokoroSpeechPlayer(std::make_unique<Implementation>(std::move(dependencies), completion)));
}

KokoroSpeechPlayer::KokoroSpeechPlayer(std::unique_ptr<Implementation> implementation)
    : implementation_(std::move(implementation)) {}
KokoroSpeechPlayer::~KokoroSpeechPlayer() = default;

// Each public method forwards to Implementation, which holds all state and the worker thread.
int KokoroSpeechPlayer::CompletionDescriptor() const noexcept {
    return implementation_->CompletionDescriptor();
}
speech::SpeechCompletion KokoroSpeechPlayer::TakeCompletion() noexcept {
    return implementation_->TakeCompletion();
}
bool KokoroSpeechPlayer::Purge() noexcept {
    return implementation_->Purge();
}
bool KokoroSpeechPlayer::Speak(std::vector<speech::SpeechSegment> segments, std::int32_t speakerId,
                               bool directionalPitch) noexcept {
    return implementation_->Speak(std::move(segments), speakerId, directionalPitch);
}
bool KokoroSpeechPlayer::HasFailed() const noexcept {
    return implementation_->HasFailed();
}
std::string KokoroSpeechPlayer::FailureText() const {
    return implementation_->FailureText();
}

}  // namespace vantora::platform::linux
