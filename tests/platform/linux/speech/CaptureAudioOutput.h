#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/speech/SdlAudioOutput.h"

namespace vantora::testing {

// Keeps what a player writes. In real-time mode Finish lasts as long as the audio would play,
// so a player can be cut off mid-utterance as on a device.
class CaptureAudioOutput final : public platform::linux::AudioOutput {
public:
    using Clock = std::chrono::steady_clock;

    explicit CaptureAudioOutput(bool realTime = false) : realTime_(realTime) {}

    bool Prepare() override { return true; }

    bool Begin(int sampleRate) override {
        std::lock_guard lock(mutex_);
        sampleRate_ = sampleRate;
        samples_.clear();
        stopped_ = false;
        ++utterances_;
        changed_.notify_all();
        return true;
    }

    bool Write(std::span<const float> samples) override {
        std::lock_guard lock(mutex_);
        if (refuseWrites_) {
            return false;
        }
        if (stopped_) {
            return true;
        }
        if (!firstSample_ && !samples.empty()) {
            firstSample_ = Clock::now();
        }
        samples_.insert(samples_.end(), samples.begin(), samples.end());
        changed_.notify_all();
        return true;
    }

    platform::linux::PlaybackResult Finish(std::chrono::milliseconds) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopped_ || !holdFinishes_; });
        if (realTime_ && sampleRate_ > 0) {
            const auto duration =
                std::chrono::microseconds(static_cast<std::int64_t>(samples_.size()) * 1000000 / sampleRate_);
            changed_.wait_for(lock, duration, [this] { return stopped_; });
        }
        ++finishes_;
        changed_.notify_all();
        if (stopped_) {
            return platform::linux::PlaybackResult::Stopped;
        }
        if (stallFinishes_) {
            // As the SDL output gives up on a stalled device: the rest is dropped.
            stopped_ = true;
            return platform::linux::PlaybackResult::TimedOut;
        }
        return platform::linux::PlaybackResult::Played;
    }

    void Stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        ++stops_;
        changed_.notify_all();
    }

    // While held, Finish waits until the utterance is stopped or the hold released: an utterance that
    // plays on for as long as a test needs it to.
    void HoldFinishes() {
        std::lock_guard lock(mutex_);
        holdFinishes_ = true;
    }
    void ReleaseFinishes() {
        std::lock_guard lock(mutex_);
        holdFinishes_ = false;
        changed_.notify_all();
    }

    // Every later write is refused, as by a device that went away.
    void RefuseWrites() {
        std::lock_guard lock(mutex_);
        refuseWrites_ = true;
    }

    // Every later Finish gives up as on a stalled device, or no longer does.
    void StallFinishes(bool stall) {
        std::lock_guard lock(mutex_);
        stallFinishes_ = stall;
    }

    // Waits until at least count utterances have begun.
    bool WaitForUtterances(int count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return utterances_ >= count; });
    }

    // Waits until at least count samples of the current utterance arrived.
    bool WaitForSamples(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
    }

    std::vector<float> Samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    int SampleRate() const {
        std::lock_guard lock(mutex_);
        return sampleRate_;
    }
    int Utterances() const {
        std::lock_guard lock(mutex_);
        return utterances_;
    }
    int Finishes() const {
        std::lock_guard lock(mutex_);
        return finishes_;
    }
    int Stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    std::optional<Clock::time_point> FirstSampleTime() const {
        std::lock_guard lock(mutex_);
        return firstSample_;
    }
    void ResetFirstSampleTime() {
        std::lock_guard lock(mutex_);
        firstSample_.reset();
    }

private:
    const bool realTime_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> samples_;
    std::optional<Clock::time_point> firstSample_;
    int sampleRate_ = 0;
    int utterances_ = 0;
    int stops_ = 0;
    int finishes_ = 0;
    bool stopped_ = false;
    bool refuseWrites_ = false;
    bool stallFinishes_ = false;
    bool holdFinishes_ = false;
};

// Median fundamental frequency of the voiced frames, by autocorrelation; 0 when nothing is voiced.
double EstimateFundamentalFrequency(const std::vector<float>& samples, int sampleRate);

}  // namespace vantora::testing
