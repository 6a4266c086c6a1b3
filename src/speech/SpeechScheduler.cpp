/*
 * Runs the speech worker's passes. Each RunPass first deals with what woke the worker: the timer,
 * a timed-out utterance or a voice completion. It then applies a new request generation, makes
 * everything due once the interval has elapsed, starts at most one announcement and arms the timer
 * for the next interval. The schedule, the last spoken quotes, the previous list, the current
 * voice and the speaking flag carry state from pass to pass. When a Kokoro voice fails, the system
 * voice takes over and every speakable symbol is announced again. A false result from an engine or
 * the timer is passed straight back as a failure that ends the worker.
 */
#include "speech/SpeechScheduler.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "speech/VoiceTable.h"

namespace vantora::speech {

namespace {

constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;
// The timer never fires sooner than this, even when the pass is already overdue.
constexpr std::int64_t MinimumTimerDelay = 1'000'000;

constexpr std::string_view PlaybackLateReason =
    "The audio output did not finish playing the announcement in time; it was cut off and speech goes on.";
constexpr std::string_view CompletionMissingReason =
    "The voice did not report the end of the announcement in time; it was cut off and speech goes on.";

// The first speakable request's interval sets the length of the pass over the whole watchlist.
const SpeechRequest* FirstSpeakable(const std::vector<SpeechRequest>& list) {
    for (const SpeechRequest& request : list) {
        if (request.IsSpeakable()) {
            return &request;
        }
    }
    return nullptr;
}

}  // namespace

SpeechScheduler::SpeechScheduler(SystemSpeechVoice& systemVoice, KokoroSpeechVoice& kokoroVoice, SpeechTimer& timer,
                                 SpeechComposer composer)
    : systemVoice_(systemVoice), kokoroVoice_(kokoroVoice), timer_(timer), composer_(std::move(composer)) {}

// An id is a Kokoro voice only when FindKokoroVoice resolves it; any other id, including empty,
// goes to the system voice.
bool SpeechScheduler::CurrentVoiceIsKokoro() const {
    return FindKokoroVoice(currentVoiceId_).has_value();
}

SpeechVoice& SpeechScheduler::CurrentVoice() {
    if (CurrentVoiceIsKokoro()) {
        return kokoroVoice_;
    }
    return systemVoice_;
}

// While nothing is speaking there is no completion to wait for, hence -1.
int SpeechScheduler::CompletionDescriptor() const {
    if (!speaking_) {
        return -1;
    }
    return CurrentVoiceIsKokoro() ? kokoroVoice_.CompletionDescriptor() : systemVoice_.CompletionDescriptor();
}

std::optional<std::int64_t> SpeechScheduler::SpeakingSince() const {
    if (!speaking_) {
        return std::nullopt;
    }
    return speakingSince_;
}

// Each report is handed out once; later calls return empty until a new one is recorded.
std::optional<SpeechVoiceFailure> SpeechScheduler::TakeVoiceFailure() {
    return std::exchange(voiceFailure_, std::nullopt);
}

std::optional<SpeechPlaybackStall> SpeechScheduler::TakePlaybackStall() {
    return std::exchange(playbackStall_, std::nullopt);
}

// An empty id selects the system default voice. A Kokoro id is replaced only after its engine
// reports failure.
std::string SpeechScheduler::UsableVoice(const std::string& requested) const {
    if (FindKokoroVoice(requested).has_value() && kokoroVoice_.HasFailed()) {
        return {};
    }
    return requested;
}

// Also drops any scheduled pass, so the interval counts again from the end of the pass these
// symbols start; unspeakable symbols lose their flag.
void SpeechScheduler::MakeEverySpeakableDue(const std::vector<SpeechRequest>& list) {
    schedule_.nextDueTime = NoDueTime;
    for (SpeechDueEntry& entry : schedule_.entries) {
        entry.due = IsSymbolSpeakable(list, entry.symbol);
    }
}

// The failed utterance and every other speakable symbol are announced again at once, as after a
// voice change. False only when the system voice cannot take over.
bool SpeechScheduler::FallBackToSystemVoice(const std::vector<SpeechRequest>& list) {
    // Recorded before currentVoiceId_ is cleared, so the report names the Kokoro voice that
    // failed.
    voiceFailure_ = SpeechVoiceFailure{currentVoiceId_, kokoroVoice_.FailureText()};
    speaking_ = false;
    currentSymbol_.clear();
    // When this fails, currentVoiceId_ still names the Kokoro voice and the caller ends the
    // worker.
    if (!systemVoice_.SelectVoice({})) {
        return false;
    }
    currentVoiceId_.clear();
    // Directions start fresh with the new voice.
    lastSpokenQuotes_.clear();
    MakeEverySpeakableDue(list);
    return true;
}

bool SpeechScheduler::StopSpeech() {
    // Both engines are purged whichever one is current, and both calls run even when the first
    // fails.
    const bool kokoroStopped = kokoroVoice_.Purge();
    const bool systemPurged = systemVoice_.Purge();
    speaking_ = false;
    currentSymbol_.clear();
    return kokoroStopped && systemPurged;
}

bool SpeechScheduler::RunPass(SpeechWakeSource source, const std::vector<SpeechRequest>& list, std::uint64_t generation,
                              std::int64_t now) {
    // The timer has fired, so it is no longer armed and must not be cancelled later in this pass.
    if (source == SpeechWakeSource::Timer) {
        timerArmed_ = false;
    } else if (source == SpeechWakeSource::TimedOut) {
        // A TimedOut wake while nothing plays changes nothing here.
        if (speaking_) {
            playbackStall_ = SpeechPlaybackStall{currentSymbol_, std::string(CompletionMissingReason)};
            if (!StopSpeech()) {
                return false;
            }
        }
    } else if (source == SpeechWakeSource::Completion) {
        // A Failed completion from the system voice ends the worker, because there is nothing left
        // to fall back to.
        switch (CurrentVoice().TakeCompletion()) {
        case SpeechCompletion::Failed:
            if (!CurrentVoiceIsKokoro() || !FallBackToSystemVoice(list)) {
                return false;
            }
            break;
        case SpeechCompletion::Stalled:
            playbackStall_ = SpeechPlaybackStall{currentSymbol_, std::string(PlaybackLateReason)};
            speaking_ = false;
            currentSymbol_.clear();
            break;
        case SpeechCompletion::Finished:
            speaking_ = false;
            currentSymbol_.clear();
            break;
        case SpeechCompletion::Pending:
            // Left over from a cut-off utterance: the current one still plays.
            break;
        }
    }

    bool ok = true;
    // lastSeenGeneration_ advances only when the whole pass succeeds.
    if (generation != lastSeenGeneration_) {
        ok = HandleGenerationChange(list);
    }

    // The interval has elapsed, so everything speakable is due again. For example, with interval 5
    // and a pass that ended at 10 s, nextDueTime is 15 s, and a wake at 15 s or later makes every
    // speakable symbol due.
    if (schedule_.nextDueTime <= now) {
        MakeEverySpeakableDue(list);
    }

    // After a failed generation change nothing is spoken or scheduled, and the false result ends
    // the worker.
    if (ok) {
        ok = SpeakDueRequests(list, now) && ScheduleNextPass(list, now);
    }
    if (ok) {
        lastSeenGeneration_ = generation;
    }
    return ok;
}

// A symbol that left the list or became unspeakable loses its reference quote, so its next
// announcement carries no direction.
bool SpeechScheduler::HandleGenerationChange(const std::vector<SpeechRequest>& list) {
    RefreshDueEntries(schedule_, previousList_, list);
    for (const SpeechRequest& previous : previousList_) {
        if (!IsSymbolSpeakable(list, previous.symbol)) {
            ForgetSpokenQuote(lastSpokenQuotes_, previous.symbol);
        }
    }

    // The voice is read from the first request only, since the builder copies the one global voice
    // into every request. An empty list means the system default voice.
    const std::string requested = list.empty() ? std::string() : list.front().voiceId;
    const std::string newVoice = UsableVoice(requested);
    // A failed Kokoro voice that is newly chosen, or that failed before its completion was seen, is
    // reported; the system voice speaks for it.
    if (newVoice != requested && (requested != requestedVoiceId_ || currentVoiceId_ == requested)) {
        voiceFailure_ = SpeechVoiceFailure{requested, kokoroVoice_.FailureText()};
    }
    requestedVoiceId_ = requested;
    const bool voiceChanged = newVoice != currentVoiceId_;
    // An announcement that is playing is cut off once its symbol is no longer speakable.
    const bool spokenGone = speaking_ && !IsSymbolSpeakable(list, currentSymbol_);

    bool ok = true;
    // Any armed timer is cancelled here; ScheduleNextPass arms it again.
    if (timerArmed_) {
        timerArmed_ = false;
        ok = timer_.Cancel();
    }
    if (ok && (voiceChanged || spokenGone)) {
        ok = StopSpeech();
    }
    if (ok && voiceChanged) {
        // Kokoro voices need no selection, because the speaker id goes with each Speak call.
        if (!FindKokoroVoice(newVoice).has_value()) {
            ok = systemVoice_.SelectVoice(newVoice);
        }
        if (ok) {
            currentVoiceId_ = newVoice;
            // Everything is announced again in the new voice, with no old references.
            lastSpokenQuotes_.clear();
            MakeEverySpeakableDue(list);
        }
    }
    // Saved even on failure, as the baseline for the next RefreshDueEntries.
    previousList_ = list;
    return ok;
}

// Starts at most one announcement and returns at once while one plays. A due request whose
// composer output is empty has its flag cleared, and the loop moves on to the next due request.
bool SpeechScheduler::SpeakDueRequests(const std::vector<SpeechRequest>& list, std::int64_t now) {
    if (speaking_) {
        return true;
    }
    for (;;) {
        const std::optional<std::size_t> index = FindNextDueRequest(schedule_, list);
        if (!index.has_value()) {
            return true;
        }
        const SpeechRequest& request = list[*index];
        std::optional<broker::Quote> reference;
        // A missing entry and an empty optional both mean there is no reference.
        if (const auto found = lastSpokenQuotes_.find(request.symbol); found != lastSpokenQuotes_.end()) {
            reference = found->second;
        }

        bool started = false;
        if (const std::optional<std::int32_t> speakerId = FindKokoroVoice(currentVoiceId_)) {
            std::vector<SpeechSegment> segments = composer_.segments(request, reference);
            if (!segments.empty()) {
                if (!kokoroVoice_.Speak(std::move(segments), *speakerId, request.directionalPitch)) {
                    // A Speak failure that leaves the engine working ends the worker. An engine
                    // failure instead falls back to the system voice, makes everything due, and
                    // the loop starts over with the system voice.
                    if (!kokoroVoice_.HasFailed() || !FallBackToSystemVoice(list)) {
                        return false;
                    }
                    continue;  // every speakable symbol again, now in the system voice
                }
                started = true;
            }
        } else {
            const std::string markup = composer_.markup(request, reference);
            if (!markup.empty()) {
                if (!systemVoice_.SpeakMarkup(markup)) {
                    return false;
                }
                started = true;
            }
        }

        // Every entry with this symbol is cleared, so a duplicate is not spoken again in the same
        // pass, even when nothing was started.
        for (SpeechDueEntry& entry : schedule_.entries) {
            if (entry.symbol == request.symbol) {
                entry.due = false;
            }
        }
        if (started) {
            speaking_ = true;
            currentSymbol_ = request.symbol;
            speakingSince_ = now;
            // This quote becomes the reference for the symbol's next up/down directions.
            lastSpokenQuotes_[request.quote.symbol] = request.quote;
            return true;
        }
    }
}

bool SpeechScheduler::AnyDueSpeakable(const std::vector<SpeechRequest>& list) const {
    return std::any_of(schedule_.entries.begin(), schedule_.entries.end(),
                       [&](const SpeechDueEntry& entry) { return entry.due && IsSymbolSpeakable(list, entry.symbol); });
}

// nextDueTime is set only when nothing plays, no pass is pending and nothing is due, so the
// interval counts from the end of the pass. For example, interval 2 at now = 7e9 gives 9e9.
bool SpeechScheduler::ScheduleNextPass(const std::vector<SpeechRequest>& list, std::int64_t now) {
    const SpeechRequest* speakable = FirstSpeakable(list);
    const bool dueRemains = AnyDueSpeakable(list);
    // Counted from the end of the pass: only once nothing plays and nothing is due.
    if (!speaking_ && schedule_.nextDueTime == NoDueTime && !dueRemains && speakable != nullptr) {
        schedule_.nextDueTime = now + static_cast<std::int64_t>(speakable->interval) * NanosecondsPerSecond;
    }
    // The timer is always cancelled before it is set again, so at most one wake is ever pending.
    if (timerArmed_) {
        timerArmed_ = false;
        if (!timer_.Cancel()) {
            return false;
        }
    }
    // No timer is armed while due entries remain, because the completion wake speaks them. None is
    // armed either when nothing is speakable.
    if (dueRemains || speakable == nullptr || schedule_.nextDueTime == NoDueTime) {
        return true;
    }
    // An overdue pass still waits 1 ms. For example, nextDueTime - now = -3 gives a delay of
    // 1,000,000 ns.
    const std::int64_t delay = std::max(schedule_.nextDueTime - now, MinimumTimerDelay);
    timerArmed_ = timer_.Set(std::chrono::nanoseconds(delay));
    return timerArmed_;
}

}  // namespace vantora::speech
