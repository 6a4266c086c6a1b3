#pragma once

#include <chrono>
#include <memory>
#include <span>

namespace vantora::platform::linux {

enum class PlaybackResult { Played, Stopped, TimedOut, Failed };

// How long the voices let playback overrun the queued audio before the device counts as stalled.
inline constexpr std::chrono::milliseconds PlaybackGrace{3000};

// Mono float audio, one utterance at a time, shared by the voice players.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens the device when it is not open yet. Opening can block on the sound server, so call it
    // on the player's own thread without holding any lock.
    virtual bool Prepare() = 0;
    // Starts a new utterance at sampleRate after a successful Prepare; audio still queued from an
    // earlier one is dropped. Never blocks.
    virtual bool Begin(int sampleRate) = 0;
    // Queues samples of the current utterance; ignored once the utterance was stopped.
    virtual bool Write(std::span<const float> samples) = 0;
    // Waits until the utterance has been played or stopped. Gives up after the audio still queued
    // plus grace and then stops the utterance (TimedOut), so a stalled device never hangs the caller
    // and never plays the rest late.
    virtual PlaybackResult Finish(std::chrono::milliseconds grace) = 0;
    // Drops the queued audio at once and ends a Finish wait; callable from any thread.
    virtual void Stop() = 0;
};

// Plays through SDL; the device opens on the first Prepare and falls back to SDL's dummy driver
// when no real device opens.
class SdlAudioOutput final : public AudioOutput {
public:
    SdlAudioOutput();
    ~SdlAudioOutput() override;
    SdlAudioOutput(const SdlAudioOutput&) = delete;
    SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

    bool Prepare() override;
    bool Begin(int sampleRate) override;
    bool Write(std::span<const float> samples) override;
    PlaybackResult Finish(std::chrono::milliseconds grace) override;
    void Stop() override;

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::platform::linux
