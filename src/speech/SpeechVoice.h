#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "speech/SpeechSegment.h"

namespace vantora::speech {

// What draining a voice's completion signal found.
enum class SpeechCompletion : std::int32_t {
    Finished = 0,  // the utterance started last has ended, or nothing was started
    Pending = 1,   // the signal was left over from an earlier, cut-off utterance; the last one still plays
    Failed = 2,    // the engine can no longer speak
    Stalled = 3,   // the utterance started last was cut off because its playback ran late; the voice speaks on
};

// What the speech worker needs of an engine. Every call comes from the speech worker thread, which
// owns the voice; none may block on playback. Creating a voice must not open the audio device: open
// it on the first utterance, never while holding a lock that the UI thread can take.
class SpeechVoice {
public:
    virtual ~SpeechVoice() = default;

    // Becomes readable (poll, POLLIN) when the current utterance may have ended, finished or failed.
    // Owned by the voice, opened with CLOEXEC, valid for the voice's whole life.
    virtual int CompletionDescriptor() const noexcept = 0;

    // Drains the completion descriptor and reports whether the utterance started last really ended,
    // so that a signal left by a cut-off utterance never ends the next one early.
    virtual SpeechCompletion TakeCompletion() noexcept = 0;

    // Cuts the current utterance off at once and drops anything queued; no completion is reported
    // for them. False when the engine could not do so.
    virtual bool Purge() noexcept = 0;
};

// The installed system voices (espeak-ng).
class SystemSpeechVoice : public SpeechVoice {
public:
    // The empty id selects the default voice. False for an invalid id or one no longer installed.
    virtual bool SelectVoice(std::string_view voiceId) noexcept = 0;

    // Starts speaking the markup (SSML built from the spoken segments) and returns at once;
    // false on an engine error. Queued behind any utterance still playing.
    virtual bool SpeakMarkup(std::string_view markup) noexcept = 0;
};

// The built-in Kokoro voices.
class KokoroSpeechVoice : public SpeechVoice {
public:
    // Accepts a new utterance, cutting off the current one; returns at once. False (refused) when the
    // voice has failed, the segments are empty or the speaker id is not one of KokoroVoices.
    virtual bool Speak(std::vector<SpeechSegment> segments, std::int32_t speakerId, bool directionalPitch) noexcept = 0;

    // Sticky: once true the voice never speaks again.
    virtual bool HasFailed() const noexcept = 0;
    // Why it failed, for the user; empty while it has not.
    virtual std::string FailureText() const = 0;
};

// A chosen voice that could not speak; the system voice has taken its place.
struct SpeechVoiceFailure {
    std::string voiceId;
    std::string reason;  // for the user; may be empty
};

// An announcement whose playback ran late (a stalled sound server, a stopped process) and was cut
// off; speech went on.
struct SpeechPlaybackStall {
    std::string symbol;
    std::string reason;  // for the log
};

}  // namespace vantora::speech
