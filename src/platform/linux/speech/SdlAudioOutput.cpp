/*
 * Plays mono float utterances through an SDL device whose callback pulls from an SDL audio stream;
 * the stream converts from each utterance's rate to the format the device granted. Prepare opens
 * the device under openMutex_, while Begin, Write, Finish, Stop and the callback share every
 * playback field under mutex_. An utterance runs Begin, then any number of Writes, then Finish.
 * Finish flushes the stream and sleeps on ended_ until Fill finds the stream empty, Stop sets
 * stopped_, or the time allowance runs out.
 */
#include "platform/linux/speech/SdlAudioOutput.h"

#include <SDL.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace vantora::platform::linux {

class SdlAudioOutput::Implementation {
public:
    ~Implementation() {
        // Closing waits for the callback to return, so nothing touches the stream afterwards.
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);
        }
        if (stream_ != nullptr) {
            SDL_FreeAudioStream(stream_);
        }
        // Quits the subsystem only when TryOpen started it and no failed open has quit it since.
        if (subsystemStarted_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

    bool Begin(int sampleRate) {
        std::lock_guard lock(mutex_);
        // Fails until a Prepare has opened the device, since the stream's output format comes from
        // obtained_.
        if (sampleRate <= 0 || !opened_) {
            return false;
        }
        // The stream is rebuilt only when the rate changes; at the same rate it is cleared, which
        // drops audio left from the last utterance. streamRate_ is zeroed first so that a failed
        // rebuild leaves no matching rate behind.
        if (stream_ == nullptr || streamRate_ != sampleRate) {
            if (stream_ != nullptr) {
                SDL_FreeAudioStream(stream_);
            }
            streamRate_ = 0;
            stream_ =
                SDL_NewAudioStream(AUDIO_F32SYS, 1, sampleRate, obtained_.format, obtained_.channels, obtained_.freq);
            if (stream_ == nullptr) {
                return false;
            }
            streamRate_ = sampleRate;
        } else {
            SDL_AudioStreamClear(stream_);
        }
        stopped_ = false;
        finishing_ = false;
        played_ = false;
        return true;
    }

    bool Write(std::span<const float> samples) {
        std::lock_guard lock(mutex_);
        // After Stop, samples are dropped but reported as written, so the caller goes on to
        // Finish, which then returns Stopped.
        if (stopped_ || samples.empty()) {
            return true;
        }
        if (stream_ == nullptr) {
            return false;
        }
        return SDL_AudioStreamPut(stream_, samples.data(), static_cast<int>(samples.size_bytes())) == 0;
    }

    PlaybackResult Finish(std::chrono::milliseconds grace) {
        std::unique_lock lock(mutex_);
        if (stopped_) {
            return PlaybackResult::Stopped;
        }
        // Flushing makes the converter hand over the samples it still holds back, so they count as
        // queued and get played.
        if (stream_ == nullptr || SDL_AudioStreamFlush(stream_) != 0) {
            return PlaybackResult::Failed;
        }
        finishing_ = true;
        // Cleared so that a played_ left over from an earlier utterance cannot end this wait.
        played_ = false;
        const auto bytesPerSecond =
            static_cast<std::int64_t>(obtained_.freq) * obtained_.channels * SDL_AUDIO_BITSIZE(obtained_.format) / 8;
        const auto queued = static_cast<std::int64_t>(SDL_AudioStreamAvailable(stream_));
        // For example, a 48,000 Hz mono 32-bit float device takes 192,000 bytes per second. 96,000
        // queued bytes then give 500 ms, so with a 3,000 ms grace the wait lasts at most 3,750 ms.
        const auto remaining = std::chrono::milliseconds(bytesPerSecond > 0 ? queued * 1000 / bytesPerSecond : 0);
        // The predicate rechecks the flags on each wake-up, so a spurious wake-up does not end the
        // wait early.
        const bool ended =
            ended_.wait_for(lock, remaining + grace + DeviceLatency, [this] { return played_ || stopped_; });
        finishing_ = false;
        if (stopped_) {
            return PlaybackResult::Stopped;
        }
        if (!ended) {
            // The device stalled: what is left would be heard late, when its values may be stale.
            StopLocked();
            return PlaybackResult::TimedOut;
        }
        return PlaybackResult::Played;
    }

    void Stop() {
        std::lock_guard lock(mutex_);
        StopLocked();
    }

    // Opening can block on the sound server, so it never runs under mutex_, which the audio
    // callback and Stop take.
    bool Prepare() {
        std::lock_guard openLock(openMutex_);
        if (device_ != 0) {
            return true;
        }
        if (TryOpen()) {
            return true;
        }
        // The override takes precedence over any audio driver hint set earlier, so the second
        // TryOpen uses the dummy driver.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        return TryOpen();
    }

private:
    static constexpr std::chrono::milliseconds DeviceLatency{250};

    void StopLocked() {
        stopped_ = true;
        finishing_ = false;
        if (stream_ != nullptr) {
            SDL_AudioStreamClear(stream_);
        }
        ended_.notify_all();
    }

    static void Callback(void* userdata, Uint8* buffer, int length) {
        static_cast<Implementation*>(userdata)->Fill(buffer, length);
    }

    void Fill(Uint8* buffer, int length) {
        std::lock_guard lock(mutex_);
        int filled = 0;
        if (stream_ != nullptr && !stopped_) {
            // A negative result from SDL counts as no data, and the rest of the buffer becomes
            // silence.
            filled = SDL_AudioStreamGet(stream_, buffer, length);
            if (filled < 0) {
                filled = 0;
            }
        }
        if (filled < length) {
            std::memset(buffer + filled, obtained_.silence, static_cast<std::size_t>(length - filled));
        }
        // Played is signalled by the first callback that finds the stream empty while a Finish
        // waits; a null stream counts as empty.
        if (finishing_ && !played_ && (stream_ == nullptr || SDL_AudioStreamAvailable(stream_) == 0)) {
            played_ = true;
            ended_.notify_all();
        }
    }

    bool TryOpen() {
        if (!subsystemStarted_) {
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
                return false;
            }
            subsystemStarted_ = true;
        }
        SDL_AudioSpec desired{};
        desired.freq = 48000;
        desired.format = AUDIO_F32SYS;
        desired.channels = 1;
        desired.samples = 1024;
        desired.callback = &Implementation::Callback;
        desired.userdata = this;
        SDL_AudioSpec obtained{};
        const SDL_AudioDeviceID device =
            SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, SDL_AUDIO_ALLOW_ANY_CHANGE);
        if (device == 0) {
            // Quitting here lets the next TryOpen start the subsystem again, which picks up the
            // dummy driver hint that Prepare sets.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            subsystemStarted_ = false;
            return false;
        }
        device_ = device;
        {
            // Set under mutex_ because Begin, Finish and Fill read these fields there.
            std::lock_guard lock(mutex_);
            obtained_ = obtained;
            opened_ = true;
        }
        // Started only after obtained_ is stored, so Fill sees the granted format and silence
        // value.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    std::mutex openMutex_;
    bool subsystemStarted_ = false;
    // Guarded by openMutex_, not by mutex_.
    SDL_AudioDeviceID device_ = 0;

    std::mutex mutex_;
    std::condition_variable ended_;
    SDL_AudioSpec obtained_{};
    bool opened_ = false;
    SDL_AudioStream* stream_ = nullptr;
    int streamRate_ = 0;
    bool stopped_ = false;
    bool finishing_ = false;
    bool played_ = false;
};

SdlAudioOutput::SdlAudioOutput() : implementation_(std::make_unique<Implementation>()) {}
SdlAudioOutput::~SdlAudioOutput() = default;

bool SdlAudioOutput::Prepare() {
    return implementation_->Prepare();
}
bool SdlAudioOutput::Begin(int sampleRate) {
    return implementation_->Begin(sampleRate);
}
bool SdlAudioOutput::Write(std::span<const float> samples) {
    return implementation_->Write(samples);
}
PlaybackResult SdlAudioOutput::Finish(std::chrono::milliseconds grace) {
    return implementation_->Finish(grace);
}
void SdlAudioOutput::Stop() {
    implementation_->Stop();
}

}  // namespace vantora::platform::linux
