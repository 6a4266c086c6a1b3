/*
 * Drives SpeechScheduler through Rig, which wires it to fake voices and a fake timer and calls
 * RunPass as the worker would, with a list, its generation and a test-controlled clock in
 * nanoseconds. Update hands over a new list, FinishUtterance acts on the fake playback before a
 * completion pass, and FireTimer moves the clock to the next due time. The tests check which
 * symbols start and in what order, when the timer is set and for how long, what is cut off with a
 * purge, and which failures end a pass or are only reported. The requests used here repeat every
 * five seconds, as the expected due times show.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/WorkspaceRecords.h"
#include "speech/FakeSpeechEngines.h"
#include "speech/SpeechRequestBuilder.h"
#include "speech/SpeechScheduler.h"
#include "speech/SpeechTestRequests.h"

namespace vantora::speech {
namespace {

using namespace std::chrono_literals;
using testing::FakeKokoroVoice;
using testing::FakePlayback;
using testing::FakeSystemVoice;
using testing::FakeTimer;
using testing::SpeakableRequest;
using Started = std::vector<std::string>;

// One second in the nanosecond units of now; a pass ending at 3 * Second with a five second
// interval is next due at 8 * Second.
constexpr std::int64_t Second = 1'000'000'000;

// One scheduler with fake engines, driven the way the worker drives it. Both voices share one
// playback unless Kokoro is to fail on its own.
struct Rig {
    // kokoroPlayback is declared before kokoro, so the reference binds to a constructed object;
    // with kokoroPlaysApart the two voices report completions on separate descriptors.
    explicit Rig(bool kokoroPlaysApart = false) : kokoro(kokoroPlaysApart ? kokoroPlayback : playback) {}

    FakePlayback playback;
    FakePlayback kokoroPlayback;
    FakeSystemVoice system{playback};
    FakeKokoroVoice kokoro;
    FakeTimer timer;
    // Declared after the voices and the timer, so they already exist when the scheduler is built
    // from them.
    SpeechScheduler scheduler{system, kokoro, timer, testing::SymbolComposer()};
    std::vector<SpeechRequest> list;
    std::uint64_t generation = 0;
    std::int64_t now = 0;

    // Every pass sees the same list object and generation, so only Update changes what the
    // scheduler is told about the list.
    bool Pass(SpeechWakeSource source) { return scheduler.RunPass(source, list, generation, now); }
    // A list the service counted as changed.
    bool Update(std::vector<SpeechRequest> next) {
        list = std::move(next);
        // The generation rises on every Update, even for a list equal to the last one, as in the
        // reordering test.
        ++generation;
        return Pass(SpeechWakeSource::Wake);
    }
    bool FinishUtterance() { return FinishUtteranceOf(playback); }
    bool FinishUtteranceOf(FakePlayback& voicePlayback) {
        // Ends whatever utterance was started last on that playback, then delivers the completion
        // wake.
        voicePlayback.Finish();
        return Pass(SpeechWakeSource::Completion);
    }
    bool FireTimer() {
        // The clock is moved exactly to the next due time before the timer wake, as if the timer
        // fired on time.
        now = scheduler.Schedule().nextDueTime;
        return Pass(SpeechWakeSource::Timer);
    }
};

TEST(SpeechSchedulerTest, WorkspaceThatMustStaySilentSpeaksNothing) {
    struct Case {
        const char* name;
        std::function<void(ApplicationSettings&)> change;
    };
    // Each case breaks one condition of an otherwise speakable workspace: consent, disclosure
    // version, audio, connection, halt, a missing value, no selected field or an interval outside
    // 1 to 900.
    const std::vector<Case> cases{
        {"disclosure flag 1 off", [](ApplicationSettings& s) { s.consentFlag1 = false; }},
        {"disclosure flag 2 off", [](ApplicationSettings& s) { s.consentFlag2 = false; }},
        {"older disclosure version", [](ApplicationSettings& s) { s.acceptedDisclosureVersion = 20261004; }},
        {"audio off", [](ApplicationSettings& s) { s.audioOn = false; }},
        {"provider connecting", [](ApplicationSettings& s) { s.connectionState = broker::ConnectionStateConnecting; }},
        {"provider error", [](ApplicationSettings& s) { s.connectionState = broker::ConnectionStateError; }},
        {"halted", [](ApplicationSettings& s) { s.watchlist[0].halted = true; }},
        {"selected value absent",
         [](ApplicationSettings& s) { s.watchlist[0].quote[broker::QuoteField::Last].Clear(); }},
        {"no field selected",
         [](ApplicationSettings& s) { s.watchlist[0].configuration.spokenFields[0].speak = false; }},
        {"interval 0", [](ApplicationSettings& s) { s.interval = 0; }},
        {"interval 901", [](ApplicationSettings& s) { s.interval = 901; }},
    };
    const auto speakableSettings = [] {
        ApplicationSettings settings;
        settings.consentFlag1 = true;
        settings.consentFlag2 = true;
        settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
        settings.connectionState = broker::ConnectionStateLive;
        WatchlistEntry entry;
        entry.symbol = "AAPL";
        entry.quote.symbol = "AAPL";
        entry.quote[broker::QuoteField::Last].SetDouble(187.25);
        entry.configuration.spokenFields[0].speak = true;
        settings.watchlist.push_back(entry);
        settings.activeSymbol = "AAPL";
        return settings;
    };

    // The baseline shows the unchanged settings do speak, so silence in each case comes from its
    // one change.
    Rig baseline;
    ASSERT_TRUE(baseline.Update(BuildSpeechRequests(speakableSettings())));
    EXPECT_EQ(baseline.playback.Started(), Started{"AAPL"});

    for (const Case& silentCase : cases) {
        SCOPED_TRACE(silentCase.name);
        ApplicationSettings settings = speakableSettings();
        silentCase.change(settings);
        Rig rig;
        ASSERT_TRUE(rig.Update(BuildSpeechRequests(settings)));
        // A wake much later shows the silence is not just a wait for the interval, and no timer is
        // left armed.
        rig.now = 1000 * Second;
        ASSERT_TRUE(rig.Pass(SpeechWakeSource::Wake));
        EXPECT_TRUE(rig.playback.Started().empty());
        EXPECT_FALSE(rig.scheduler.TimerArmed());
    }
}

TEST(SpeechSchedulerTest, NewlySpeakableSymbolsAreAnnouncedAtOnceOneAtATimeInOrder) {
    Rig rig;
    // Both symbols are new, but only the first starts; MSFT waits for AAPL's completion, and no
    // timer is set while speaking.
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")}));
    EXPECT_EQ(rig.playback.Started(), Started{"AAPL"});
    EXPECT_TRUE(rig.scheduler.Speaking());
    EXPECT_FALSE(rig.scheduler.TimerArmed());

    ASSERT_TRUE(rig.FinishUtterance());
    EXPECT_EQ(rig.playback.Started(), (Started{"AAPL", "MSFT"}));
}

TEST(SpeechSchedulerTest, NextPassStartsOneIntervalAfterThePreviousPassEnded) {
    Rig rig;
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")}));
    // AAPL ends at 2 s and MSFT at 3 s; with the five second interval the next pass is due at 3 +
    // 5 = 8 s, so the timer is set for 5 s.
    rig.now = 2 * Second;
    ASSERT_TRUE(rig.FinishUtterance());
    rig.now = 3 * Second;
    ASSERT_TRUE(rig.FinishUtterance());

    EXPECT_TRUE(rig.scheduler.TimerArmed());
    ASSERT_FALSE(rig.timer.delays.empty());
    EXPECT_EQ(rig.timer.delays.back(), 5s);
    EXPECT_EQ(rig.scheduler.Schedule().nextDueTime, 8 * Second);

    // New values alone change nothing now, but are the ones read at the next pass.
    rig.list[0].quote[broker::QuoteField::Last].SetDouble(101.0);
    rig.now = 7 * Second;
    ASSERT_TRUE(rig.Update(rig.list));
    EXPECT_EQ(rig.playback.Started().size(), 2u);

    ASSERT_TRUE(rig.FireTimer());
    EXPECT_EQ(rig.playback.Started(), (Started{"AAPL", "MSFT", "AAPL"}));
    // The reference holds the value read at the timed pass, the new 101.
    EXPECT_EQ(rig.scheduler.SpokenQuotes().at("AAPL")->values[0].AsDouble(), 101.0);
    rig.now += Second;
    ASSERT_TRUE(rig.FinishUtterance());
    EXPECT_EQ(rig.playback.Started().back(), "MSFT");
}

TEST(SpeechSchedulerTest, ChangedSpeechSettingsAnnounceThatSymbolAtOnceAndRestartTheInterval) {
    Rig rig;
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")}));
    ASSERT_TRUE(rig.FinishUtterance());
    ASSERT_TRUE(rig.FinishUtterance());
    ASSERT_EQ(rig.scheduler.Schedule().nextDueTime, 5 * Second);

    std::vector<SpeechRequest> changed = rig.list;
    // The read mode change makes MSFT differ, so it is announced at once at 4 s and the pending
    // timer is dropped.
    changed[1].readMode = 1;
    rig.now = 4 * Second;
    ASSERT_TRUE(rig.Update(changed));
    EXPECT_EQ(rig.playback.Started(), (Started{"AAPL", "MSFT", "MSFT"}));
    EXPECT_FALSE(rig.scheduler.TimerArmed());

    rig.now = 6 * Second;
    // The interval restarts from the end of that announcement: 6 + 5 = 11 s.
    ASSERT_TRUE(rig.FinishUtterance());
    EXPECT_EQ(rig.playback.Started().size(), 3u);
    EXPECT_EQ(rig.scheduler.Schedule().nextDueTime, 11 * Second);
    EXPECT_EQ(rig.timer.delays.back(), 5s);
}

TEST(SpeechSchedulerTest, VoiceChangeCutsOffSpeechAndAnnouncesEverySymbolAgainWithoutReferences) {
    Rig rig;
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")}));
    ASSERT_TRUE(rig.scheduler.Speaking());

    // Changing every voice cuts off AAPL, selects the new voice on the system voice and starts
    // over from the first symbol; the references are cleared, so only the fresh AAPL is held.
    std::vector<SpeechRequest> revoiced = rig.list;
    for (SpeechRequest& request : revoiced) {
        request.voiceId = "espeak-ng:en-us";
    }
    ASSERT_TRUE(rig.Update(revoiced));
    EXPECT_GE(rig.playback.Purges(), 1);
    EXPECT_EQ(rig.system.selected.back(), "espeak-ng:en-us");
    EXPECT_EQ(rig.playback.Started(), (Started{"AAPL", "AAPL"}));
    EXPECT_EQ(rig.scheduler.SpokenQuotes().size(), 1u);

    // A Kokoro voice is not selected on the system voice; it speaks with its speaker id.
    for (SpeechRequest& request : revoiced) {
        request.voiceId = "kokoro:am_michael";
    }
    // Kept to show that the Kokoro voice adds no system selection.
    const std::size_t selections = rig.system.selected.size();
    ASSERT_TRUE(rig.Update(revoiced));
    EXPECT_EQ(rig.system.selected.size(), selections);
    // am_michael speaks with speaker id 16, the id FindKokoroVoice gives it.
    EXPECT_EQ(rig.kokoro.speakers, std::vector<std::int32_t>{16});
    // The voices share one playback here, so finishing it ends the Kokoro utterance and MSFT
    // follows.
    ASSERT_TRUE(rig.FinishUtterance());
    EXPECT_EQ(rig.playback.Started(), (Started{"AAPL", "AAPL", "AAPL", "MSFT"}));
}

TEST(SpeechSchedulerTest, RemovingTheSpokenSymbolCutsItOffAndForgetsItsReference) {
    Rig rig;
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")}));
    ASSERT_EQ(rig.scheduler.CurrentSymbol(), "AAPL");

    // AAPL is speaking when it is removed, so it is purged, its reference dropped and MSFT
    // started.
    ASSERT_TRUE(rig.Update({SpeakableRequest("MSFT")}));
    EXPECT_GE(rig.playback.Purges(), 1);
    EXPECT_FALSE(rig.scheduler.SpokenQuotes().contains("AAPL"));
    EXPECT_EQ(rig.playback.Started(), (Started{"AAPL", "MSFT"}));
}

TEST(SpeechSchedulerTest, CompletionLeftByACutOffUtteranceDoesNotEndTheNextOne) {
    Rig rig;
    // The purge of AAPL leaves a signal on the eventfd. After MSFT starts, the completion pass
    // drains that signal, but the fake still marks MSFT playing and returns Pending, so MSFT must
    // not be treated as ended.
    rig.playback.signalOnPurge = true;
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL"), SpeakableRequest("MSFT"), SpeakableRequest("TSLA")}));
    ASSERT_TRUE(rig.Update({SpeakableRequest("MSFT"), SpeakableRequest("TSLA")}));
    ASSERT_EQ(rig.playback.Started(), (Started{"AAPL", "MSFT"}));

    ASSERT_TRUE(rig.Pass(SpeechWakeSource::Completion));
    EXPECT_TRUE(rig.scheduler.Speaking());
    EXPECT_EQ(rig.playback.Started().size(), 2u);

    ASSERT_TRUE(rig.FinishUtterance());
    EXPECT_EQ(rig.playback.Started().back(), "TSLA");
}

TEST(SpeechSchedulerTest, RequestWithNothingToSayIsSkippedForTheNextDueOne) {
    Rig rig;
    // AAPL's value is NaN, so it has nothing to say: it is marked not due, gets no reference, and
    // MSFT is spoken first.
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL", std::nan("")), SpeakableRequest("MSFT")}));
    EXPECT_EQ(rig.playback.Started(), Started{"MSFT"});
    EXPECT_FALSE(rig.scheduler.Schedule().entries[0].due);
    EXPECT_FALSE(rig.scheduler.SpokenQuotes().contains("AAPL"));
}

TEST(SpeechSchedulerTest, ReorderingOrUnchangedListAnnouncesNothing) {
    Rig rig;
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")}));
    ASSERT_TRUE(rig.FinishUtterance());
    ASSERT_TRUE(rig.FinishUtterance());

    // The same requests in another order, and then the same list under a new generation, start
    // nothing and leave the timer armed.
    ASSERT_TRUE(rig.Update({SpeakableRequest("MSFT"), SpeakableRequest("AAPL")}));
    ASSERT_TRUE(rig.Update(rig.list));
    EXPECT_EQ(rig.playback.Started().size(), 2u);
    EXPECT_TRUE(rig.scheduler.TimerArmed());
}

TEST(SpeechSchedulerTest, NoTimerWhileNothingIsSpeakable) {
    Rig rig;
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL")}));
    ASSERT_TRUE(rig.FinishUtterance());
    ASSERT_TRUE(rig.scheduler.TimerArmed());

    std::vector<SpeechRequest> disabled = rig.list;
    // With the only request disabled nothing is speakable, so the timer is cancelled and no due
    // time is kept.
    disabled[0].enabled = false;
    ASSERT_TRUE(rig.Update(disabled));
    EXPECT_FALSE(rig.scheduler.TimerArmed());
    EXPECT_EQ(rig.scheduler.Schedule().nextDueTime, NoDueTime);
    EXPECT_FALSE(rig.timer.armed);
}

TEST(SpeechSchedulerTest, TimerIsNeverSetShorterThanOneMillisecond) {
    Rig rig;
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL")}));
    ASSERT_TRUE(rig.FinishUtterance());
    // The pass is due at 5 s and the clock stands 500,000 ns, half a millisecond, before it; the
    // delay is raised to 1 ms instead of that half.
    rig.now = 5 * Second - 500'000;
    ASSERT_TRUE(rig.Pass(SpeechWakeSource::Wake));
    EXPECT_EQ(rig.timer.delays.back(), 1ms);
}

// Returns a copy of the list with every request set to voiceId.
std::vector<SpeechRequest> InVoice(std::vector<SpeechRequest> list, const char* voiceId) {
    for (SpeechRequest& request : list) {
        request.voiceId = voiceId;
    }
    return list;
}

// A Kokoro voice that cannot speak is reported once and the system voice announces everything again
// at once; speech goes on. Only a system voice failure ends it (EngineFailuresEndThePass).
TEST(SpeechSchedulerTest, AKokoroVoiceThatCannotSpeakGivesWayToTheSystemVoice) {
    struct Case {
        const char* name;
        std::function<bool(Rig&)> fail;  // from Kokoro speaking AAPL
    };
    const Case cases[] = {
        {"its utterance fails",
         [](Rig& rig) {
             rig.kokoroPlayback.failed = true;
             rig.kokoroPlayback.Finish();
             return rig.Pass(SpeechWakeSource::Completion);
         }},
        {"a list change comes before the failed completion",
         [](Rig& rig) {
             rig.kokoroPlayback.failed = true;
             rig.kokoroPlayback.Finish();
             std::vector<SpeechRequest> list = rig.list;
             list[1].interval = 7;
             return rig.Update(list) && rig.Pass(SpeechWakeSource::Completion);
         }},
        {"it refuses the next utterance",
         [](Rig& rig) {
             // The callback runs before the fake checks startResult, so the start of MSFT after
             // AAPL ends is refused with failed already set.
             rig.kokoroPlayback.onStart = [&rig] {
                 rig.kokoroPlayback.failed = true;
                 rig.kokoroPlayback.startResult = false;
             };
             return rig.FinishUtteranceOf(rig.kokoroPlayback);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kokoro gets its own playback, so its failure leaves the system voice's playback
        // untouched.
        Rig rig(true);
        // Kokoro starts AAPL, and each case then fails it before MSFT is spoken.
        ASSERT_TRUE(rig.Update(InVoice({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")}, "kokoro:af_heart")));
        ASSERT_EQ(rig.kokoroPlayback.Started().size(), 1u);

        ASSERT_TRUE(c.fail(rig));
        // The failure is taken once, with the Kokoro voice and its text; the system voice is
        // selected with an empty id and announces again from AAPL.
        const std::optional<SpeechVoiceFailure> failure = rig.scheduler.TakeVoiceFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->voiceId, "kokoro:af_heart");
        EXPECT_EQ(failure->reason, "the voice files are broken");
        EXPECT_EQ(rig.scheduler.CurrentVoiceId(), "");
        EXPECT_EQ(rig.system.selected, std::vector<std::string>{""});
        EXPECT_EQ(rig.playback.Started(), Started{"AAPL"});

        // Further lists still naming it speak in the system voice, and report nothing new.
        ASSERT_TRUE(rig.FinishUtterance());
        // AAPL and then MSFT finish, ending the pass; the read mode change then announces AAPL on
        // the system voice with no new failure.
        ASSERT_TRUE(rig.FinishUtterance());
        std::vector<SpeechRequest> changed = rig.list;
        changed[0].readMode = 1;
        ASSERT_TRUE(rig.Update(changed));
        EXPECT_EQ(rig.playback.Started(), (Started{"AAPL", "MSFT", "AAPL"}));
        EXPECT_FALSE(rig.scheduler.TakeVoiceFailure().has_value());

        // Choosing a Kokoro voice again reports it again; it is never handed an utterance.
        const std::size_t kokoroStarts = rig.kokoroPlayback.Started().size();
        // Going through the empty voice first makes the Kokoro choice a voice change again, so it
        // is reported anew and Kokoro is still never started.
        ASSERT_TRUE(rig.Update(InVoice(rig.list, "")));
        ASSERT_TRUE(rig.Update(InVoice(rig.list, "kokoro:am_michael")));
        const std::optional<SpeechVoiceFailure> again = rig.scheduler.TakeVoiceFailure();
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->voiceId, "kokoro:am_michael");
        EXPECT_EQ(rig.kokoroPlayback.Started().size(), kokoroStarts);
        EXPECT_EQ(rig.scheduler.CurrentVoiceId(), "");
    }
}

// A stalled sound server or a stopped and continued process makes playback late. That ends only the
// utterance: it is reported for the log, the voice stays, and speech goes on.
TEST(SpeechSchedulerTest, LatePlaybackEndsOnlyThatUtteranceAndSpeechGoesOn) {
    struct Case {
        const char* name;
        const char* voiceId;
        std::function<bool(Rig&)> stall;  // while AAPL is spoken
        bool cutOffHere;                  // by the scheduler, not by the voice
    };
    // The reporting cases stall the shared playback, which both voices use in the default Rig; in
    // the timed-out case no completion arrives, and the scheduler cuts the utterance off itself
    // with a purge.
    const Case cases[] = {
        {"the system voice reports it", "",
         [](Rig& rig) {
             rig.playback.Stall();
             return rig.Pass(SpeechWakeSource::Completion);
         },
         false},
        {"the Kokoro voice reports it", "kokoro:af_heart",
         [](Rig& rig) {
             rig.playback.Stall();
             return rig.Pass(SpeechWakeSource::Completion);
         },
         false},
        {"no end is reported at all", "", [](Rig& rig) { return rig.Pass(SpeechWakeSource::TimedOut); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.Update(InVoice({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")}, c.voiceId)));
        // Counted after the first announcement, so only a purge caused by the stall shows up.
        const int purgesBefore = rig.playback.Purges();
        rig.now = 4 * Second;
        ASSERT_TRUE(c.stall(rig));

        const std::optional<SpeechPlaybackStall> stall = rig.scheduler.TakePlaybackStall();
        ASSERT_TRUE(stall.has_value());
        EXPECT_EQ(stall->symbol, "AAPL");
        EXPECT_NE(stall->reason.find("cut off"), std::string::npos) << stall->reason;
        // The stall is handed out only once.
        EXPECT_FALSE(rig.scheduler.TakePlaybackStall().has_value());
        EXPECT_EQ(rig.playback.Purges() > purgesBefore, c.cutOffHere);
        EXPECT_FALSE(rig.scheduler.TakeVoiceFailure().has_value());
        EXPECT_EQ(rig.scheduler.CurrentVoiceId(), c.voiceId);

        // The pass goes on, and the next one comes one interval after it ended.
        EXPECT_EQ(rig.playback.Started(), (Started{"AAPL", "MSFT"}));
        // MSFT, started after the stall, ends at 6 s, so the next pass is due at 6 + 5 = 11 s.
        rig.now = 6 * Second;
        ASSERT_TRUE(rig.FinishUtterance());
        EXPECT_EQ(rig.scheduler.Schedule().nextDueTime, 11 * Second);
        ASSERT_TRUE(rig.FireTimer());
        EXPECT_EQ(rig.playback.Started(), (Started{"AAPL", "MSFT", "AAPL"}));
    }
}

TEST(SpeechSchedulerTest, EngineFailuresEndThePass) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        std::function<bool(Rig&)> act;
    };
    const auto speakTwo = [](Rig& rig) { return rig.Update({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")}); };
    const auto changeVoice = [](const char* voiceId) {
        return [voiceId](Rig& rig) {
            std::vector<SpeechRequest> list = rig.list;
            list[0].voiceId = voiceId;
            return rig.Update(list);
        };
    };
    // Each act must make a pass return false.
    const std::vector<Case> cases{
        {"speak refused", [](Rig& rig) { rig.playback.startResult = false; }, speakTwo},
        {"completion reports failure", [](Rig& rig) { rig.playback.failed = true; },
         [](Rig& rig) { return rig.Pass(SpeechWakeSource::Completion); }},
        {"voice selection fails", [](Rig& rig) { rig.system.selectResult = false; }, changeVoice("espeak-ng:xx")},
        {"purge fails on voice change", [](Rig& rig) { rig.playback.purgeResult = false; },
         changeVoice("kokoro:af_heart")},
        {"timer cannot be set",
         [](Rig& rig) {
             // The timer is refused only at the end of the pass: AAPL ends here, the completion
             // pass starts MSFT, and finishing MSFT ends the pass and tries to set the timer.
             rig.timer.setResult = false;
             rig.playback.Finish();
         },
         [](Rig& rig) { return rig.Pass(SpeechWakeSource::Completion) && rig.FinishUtterance(); }},
    };
    for (const Case& failure : cases) {
        SCOPED_TRACE(failure.name);
        Rig rig;
        // In the speak refused case the first update is itself the failing act, so it is not run
        // beforehand.
        if (std::string(failure.name) != "speak refused") {
            ASSERT_TRUE(speakTwo(rig));
        }
        failure.arrange(rig);
        EXPECT_FALSE(failure.act(rig));
    }

    // A timer that cannot be cancelled when a new generation arrives.
    Rig rig;
    ASSERT_TRUE(rig.Update({SpeakableRequest("AAPL")}));
    ASSERT_TRUE(rig.FinishUtterance());
    ASSERT_TRUE(rig.scheduler.TimerArmed());
    // The new list leads the scheduler to cancel the armed timer, and the refused cancel makes
    // that pass return false.
    rig.timer.cancelResult = false;
    EXPECT_FALSE(rig.Update({SpeakableRequest("MSFT")}));
}

}  // namespace
}  // namespace vantora::speech
