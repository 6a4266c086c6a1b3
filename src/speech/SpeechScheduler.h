#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/SpeechComposer.h"
#include "speech/SpeechRequest.h"
#include "speech/SpeechSchedule.h"
#include "speech/SpeechVoice.h"
#include "speech/SpeechWaitSet.h"

namespace vantora::speech {

// Decides, one pass per wake of the speech worker, what is due and speaks it: one announcement at a
// time in watchlist order, at once for a symbol that became speakable, changed its speech settings
// or got a new voice, and again one interval after the previous pass over the watchlist ended.
// Owns no thread and no clock: the worker hands in the wake source, its copy of the request list,
// the generation and the time.
class SpeechScheduler {
public:
    SpeechScheduler(SystemSpeechVoice& systemVoice, KokoroSpeechVoice& kokoroVoice, SpeechTimer& timer,
                    SpeechComposer composer);

    // False means an engine failure: the worker must end. A TimedOut source means the utterance
    // under way never reported its end.
    bool RunPass(SpeechWakeSource source, const std::vector<SpeechRequest>& list, std::uint64_t generation,
                 std::int64_t nowNanoseconds);

    // Cuts off and drops all speech of both engines (at stop). True when both succeeded.
    bool StopSpeech();

    // A Kokoro voice that could not speak is replaced by the system voice rather than ending speech;
    // the report of the last such replacement since the previous call.
    std::optional<SpeechVoiceFailure> TakeVoiceFailure();

    // An announcement whose playback ran late (its voice said so, or a TimedOut wake) is cut off
    // and speech goes on; the report of the last one since the previous call.
    std::optional<SpeechPlaybackStall> TakePlaybackStall();

    bool Speaking() const { return speaking_; }
    bool TimerArmed() const { return timerArmed_; }
    std::uint64_t LastSeenGeneration() const { return lastSeenGeneration_; }
    const std::string& CurrentVoiceId() const { return currentVoiceId_; }
    const std::string& CurrentSymbol() const { return currentSymbol_; }
    const SpeechSchedule& Schedule() const { return schedule_; }
    const LastSpokenQuotes& SpokenQuotes() const { return lastSpokenQuotes_; }

    // The completion descriptor to wait on while speaking (the current voice's), else -1.
    int CompletionDescriptor() const;
    // When the utterance now playing started, while speaking.
    std::optional<std::int64_t> SpeakingSince() const;

private:
    bool HandleGenerationChange(const std::vector<SpeechRequest>& list);
    bool SpeakDueRequests(const std::vector<SpeechRequest>& list, std::int64_t now);
    bool ScheduleNextPass(const std::vector<SpeechRequest>& list, std::int64_t now);
    bool AnyDueSpeakable(const std::vector<SpeechRequest>& list) const;
    bool CurrentVoiceIsKokoro() const;
    SpeechVoice& CurrentVoice();
    // The voice to speak a requested one with: the system's default voice for a Kokoro voice once
    // the Kokoro engine has failed.
    std::string UsableVoice(const std::string& requested) const;
    bool FallBackToSystemVoice(const std::vector<SpeechRequest>& list);
    void MakeEverySpeakableDue(const std::vector<SpeechRequest>& list);

    SystemSpeechVoice& systemVoice_;
    KokoroSpeechVoice& kokoroVoice_;
    SpeechTimer& timer_;
    SpeechComposer composer_;

    SpeechSchedule schedule_;
    LastSpokenQuotes lastSpokenQuotes_;
    std::vector<SpeechRequest> previousList_;
    std::string currentVoiceId_;
    std::string requestedVoiceId_;  // the list's voice at the last generation change
    std::optional<SpeechVoiceFailure> voiceFailure_;
    std::optional<SpeechPlaybackStall> playbackStall_;
    bool speaking_ = false;
    std::string currentSymbol_;
    std::int64_t speakingSince_ = 0;
    bool timerArmed_ = false;
    std::uint64_t lastSeenGeneration_ = 0;
};

}  // namespace vantora::speech
