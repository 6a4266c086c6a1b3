/*
 * Stands in for the speech engines and the timer that the scheduler drives, so tests can script
 * outcomes and inspect what was asked of them. FakePlayback holds the playback state: the voices
 * call Start, Purge and Take on it, while a test ends or stalls utterances with Finish and Stall
 * and reads back Started and Purges. An end, a stall, an at-once finish or a leftover purge is
 * signalled on a real eventfd whose descriptor both voices report, and Take drains it before
 * deriving a completion from the flags. Two voices may share one FakePlayback, so ending it ends
 * whichever voice started last. FakeTimer only records delays and cancels.
 */
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "speech/SpeechVoice.h"
#include "speech/SpeechWaitSet.h"

namespace vantora::speech::testing {

// Playback bookkeeping shared by both fake voices; thread-safe so the worker thread may drive it.
// Completion is signalled on a real eventfd, so the fakes also work with the Linux wait set.
class FakePlayback {
public:
    // Non-blocking, so the drain loop in Take stops with a failed read once the counter is zero
    // instead of waiting; close-on-exec keeps the descriptor out of child processes.
    FakePlayback() : descriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~FakePlayback() { close(descriptor_); }
    FakePlayback(const FakePlayback&) = delete;
    FakePlayback& operator=(const FakePlayback&) = delete;

    // Configuration (set before use or under the test's control).
    bool startResult = true;
    // Returned by Purge only after the playback has been stopped and counted, so a refused purge
    // still ends the utterance here.
    bool purgeResult = true;
    // Checked first by Take, so a failure is reported even while an utterance is marked playing;
    // the Kokoro fake also reports it through HasFailed.
    bool failed = false;
    bool finishAtOnce = false;      // an utterance ends as soon as it starts
    bool signalOnPurge = false;     // a cut-off utterance leaves its completion signal behind
    std::function<void()> onStart;  // runs on the worker thread before an utterance starts

    // The utterance started last ends.
    void Finish() {
        std::lock_guard lock(mutex_);
        playing_ = false;
        Signal();
    }
    // The utterance started last is cut off because its playback ran late.
    void Stall() {
        std::lock_guard lock(mutex_);
        playing_ = false;
        // Kept until the next Start clears it, so every Take in between reports Stalled.
        stalled_ = true;
        Signal();
    }

    bool Playing() const {
        std::lock_guard lock(mutex_);
        return playing_;
    }
    std::vector<std::string> Started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int Purges() const {
        std::lock_guard lock(mutex_);
        return purges_;
    }
    // Waits until at least `count` utterances have started.
    bool WaitForStarts(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        // The predicate is checked under the lock, and Start and Purge notify, so starts made
        // before the wait are seen at once; returns false if the limit passes first.
        return changed_.wait_for(lock, limit, [&] { return started_.size() >= count; });
    }

    int Descriptor() const { return descriptor_; }

    bool Start(const std::string& what) {
        // Called before the lock is taken, so the callback may use the locking members without
        // deadlocking on the non-recursive mutex.
        if (onStart) {
            onStart();
        }
        std::lock_guard lock(mutex_);
        // A refused start records nothing and changes no state, so the playing and stalled flags
        // of the earlier utterance stay as they were.
        if (!startResult) {
            return false;
        }
        started_.push_back(what);
        // With finishAtOnce the utterance is never marked playing and its completion is signalled
        // right away, so the next Take reports Finished.
        playing_ = !finishAtOnce;
        stalled_ = false;
        if (finishAtOnce) {
            Signal();
        }
        changed_.notify_all();
        return true;
    }

    bool Purge() {
        std::lock_guard lock(mutex_);
        ++purges_;
        // Signals only if something was playing. After such a purge and a new Start, Take drains
        // that signal but returns Pending, because playing_ is true again.
        if (playing_ && signalOnPurge) {
            Signal();
        }
        playing_ = false;
        changed_.notify_all();
        return purgeResult;
    }

    SpeechCompletion Take() {
        std::uint64_t count = 0;
        // A read of an eventfd returns and resets its whole counter; the loop ends when the
        // non-blocking read fails, so several signals collapse into one completion.
        while (read(descriptor_, &count, sizeof count) > 0) {
        }
        std::lock_guard lock(mutex_);
        // Failure wins over everything, then an utterance still playing gives Pending, and only
        // then does the stall flag choose between Stalled and Finished.
        if (failed) {
            return SpeechCompletion::Failed;
        }
        if (playing_) {
            return SpeechCompletion::Pending;
        }
        return stalled_ ? SpeechCompletion::Stalled : SpeechCompletion::Finished;
    }

private:
    void Signal() {
        const std::uint64_t one = 1;
        // The write result is ignored; a signal only needs the counter to become non-zero.
        [[maybe_unused]] const ssize_t written = write(descriptor_, &one, sizeof one);
    }

    int descriptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> started_;
    int purges_ = 0;
    bool playing_ = false;
    bool stalled_ = false;
};

// System voice whose completion descriptor, purge and speech all go to the given playback; the
// markup becomes the entry recorded by Started.
class FakeSystemVoice final : public SystemSpeechVoice {
public:
    explicit FakeSystemVoice(FakePlayback& playback) : playback_(playback) {}

    bool selectResult = true;
    std::vector<std::string> selected;

    int CompletionDescriptor() const noexcept override { return playback_.Descriptor(); }
    SpeechCompletion TakeCompletion() noexcept override { return playback_.Take(); }
    bool Purge() noexcept override { return playback_.Purge(); }
    bool SelectVoice(std::string_view voiceId) noexcept override {
        // Recorded before the result is returned, so a refused selection still shows up in
        // selected.
        selected.emplace_back(voiceId);
        return selectResult;
    }
    bool SpeakMarkup(std::string_view markup) noexcept override { return playback_.Start(std::string(markup)); }

private:
    FakePlayback& playback_;
};

// Kokoro voice backed by a playback that may be shared with the system voice; its failure state is
// that playback's failed flag.
class FakeKokoroVoice final : public KokoroSpeechVoice {
public:
    explicit FakeKokoroVoice(FakePlayback& playback) : playback_(playback) {}

    std::vector<std::int32_t> speakers;
    std::string failureText = "the voice files are broken";

    int CompletionDescriptor() const noexcept override { return playback_.Descriptor(); }
    SpeechCompletion TakeCompletion() noexcept override { return playback_.Take(); }
    bool Purge() noexcept override { return playback_.Purge(); }
    // The speaker id is recorded even if the start is refused; the segment texts are joined with
    // no separator into one started entry, and the last parameter is ignored.
    bool Speak(std::vector<SpeechSegment> segments, std::int32_t speakerId, bool) noexcept override {
        speakers.push_back(speakerId);
        std::string text;
        for (const SpeechSegment& segment : segments) {
            text += segment.text;
        }
        return playback_.Start(text);
    }
    bool HasFailed() const noexcept override { return playback_.failed; }
    // Empty unless failed is set, so the text is only meaningful together with HasFailed.
    std::string FailureText() const override { return playback_.failed ? failureText : std::string(); }

private:
    FakePlayback& playback_;
};

// A timer that only records what the scheduler asked of it.
class FakeTimer final : public SpeechTimer {
public:
    bool setResult = true;
    bool cancelResult = true;
    bool armed = false;
    std::vector<std::chrono::nanoseconds> delays;
    int cancels = 0;

    bool Set(std::chrono::nanoseconds delay) noexcept override {
        delays.push_back(delay);
        // armed follows the result, so a refused Set leaves the timer looking disarmed.
        armed = setResult;
        return setResult;
    }
    bool Cancel() noexcept override {
        ++cancels;
        // Disarmed even when cancelResult is false; only the return value reports the refusal.
        armed = false;
        return cancelResult;
    }
};

}  // namespace vantora::speech::testing
