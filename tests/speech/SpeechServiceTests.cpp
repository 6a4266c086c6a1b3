/*
 * Tests SpeechService's lifecycle and its worker thread using fake system and Kokoro voices over
 * FakePlayback, and the Linux wait set wrapped so that wakes can be counted. Each test sets
 * fixture fields, then builds the service from Dependencies(), whose factory lambdas capture this
 * and read those fields when the service calls them. The tests check from the calling thread what
 * the worker must have done. Eventually polls for effects the worker produces later, and
 * ReturnsPromptly guards calls that must not block behind a slow engine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/speech/LinuxSpeechWaitSet.h"
#include "speech/FakeSpeechEngines.h"
#include "speech/SpeechService.h"
#include "speech/SpeechTestRequests.h"
#include "support/RecordingSink.h"

namespace vantora::speech {
namespace {

using namespace std::chrono_literals;
using testing::FakeKokoroVoice;
using testing::FakePlayback;
using testing::FakeSystemVoice;
using testing::SpeakableRequest;

// The real wait set, counting the wakes the service gives the worker.
class CountingWaitSet final : public SpeechWaitSet {
public:
    // Forwards every call to the inner wait set and counts only SignalWake. wakes_ refers to the
    // fixture's counter, so the fixture must outlive any service holding this wait set.
    CountingWaitSet(std::unique_ptr<SpeechWaitSet> inner, std::atomic<int>& wakes)
        : inner_(std::move(inner)), wakes_(wakes) {}
    void SignalWake() noexcept override {
        // The count rises before the inner signal, so a test that reads wakes after the triggering
        // call has returned sees the wake counted.
        ++wakes_;
        inner_->SignalWake();
    }
    SpeechWakeSource Wait(bool timerArmed, int completionDescriptor,
                          std::optional<std::chrono::nanoseconds> timeout) noexcept override {
        return inner_->Wait(timerArmed, completionDescriptor, timeout);
    }
    bool Set(std::chrono::nanoseconds delay) noexcept override { return inner_->Set(delay); }
    bool Cancel() noexcept override { return inner_->Cancel(); }

private:
    std::unique_ptr<SpeechWaitSet> inner_;
    std::atomic<int>& wakes_;
};

// Polls every 1 ms for up to 5 s and returns false on timeout, so an ASSERT fails the test instead
// of letting it hang on a worker that never acts.
bool Eventually(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `call` on another thread and tells whether it returned within the limit.
bool ReturnsPromptly(std::function<void()> call) {
    // With launch::async the call runs on its own thread. The future's destructor still waits for
    // it, so a call that never returns reports false and then holds the test until it does.
    auto done = std::async(std::launch::async, std::move(call));
    return done.wait_for(2s) == std::future_status::ready;
}

class SpeechServiceTest : public ::testing::Test {
protected:
    // Builds fresh dependencies on each call. The factories read the fixture fields when the
    // service invokes them, but playbackTimeout is copied here, so a test must set it before
    // calling this.
    SpeechServiceDependencies Dependencies() {
        SpeechServiceDependencies dependencies;
        dependencies.createWaitSet = [this]() -> std::unique_ptr<SpeechWaitSet> {
            return std::make_unique<CountingWaitSet>(platform::linux::LinuxSpeechWaitSet::Create(), wakes);
        };
        dependencies.createSystemVoice = [this]() -> std::unique_ptr<SystemSpeechVoice> {
            // With no system voice the factory hands back null, which
            // StartFailsWithoutAUsableSystemVoice expects to make Start return false.
            if (!systemVoiceAvailable) {
                return nullptr;
            }
            auto voice = std::make_unique<FakeSystemVoice>(playback);
            voice->selectResult = defaultVoiceSelectable;
            return voice;
        };
        dependencies.createKokoroVoice = [this]() -> std::unique_ptr<KokoroSpeechVoice> {
            // kokoroPlaysApart gives Kokoro its own playback, so a Kokoro failure can be told
            // apart from the system voice that speaks afterward.
            return std::make_unique<FakeKokoroVoice>(kokoroPlaysApart ? kokoroPlayback : playback);
        };
        dependencies.steadyNow = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
        dependencies.composer = testing::SymbolComposer();
        dependencies.playbackTimeout = playbackTimeout;
        return dependencies;
    }

    FakePlayback playback;
    FakePlayback kokoroPlayback;
    bool kokoroPlaysApart = false;
    std::atomic<int> wakes{0};
    bool systemVoiceAvailable = true;
    bool defaultVoiceSelectable = true;
    // The default is long enough that no timeout fires unless a test lowers it.
    std::chrono::nanoseconds playbackTimeout = 30s;
};

// Before Start, every operation must return without a worker and play nothing. Start succeeds only
// once while running. Stop may be repeated, and a stopped service can start again.
TEST_F(SpeechServiceTest, StartRunsOneWorkerAndOperationsWithoutOneReturnAtOnce) {
    SpeechService service(Dependencies());
    service.UpdateRequests({SpeakableRequest("AAPL")});
    service.CancelAll();
    service.Stop();
    EXPECT_FALSE(service.HasFailed());
    EXPECT_TRUE(playback.Started().empty());

    ASSERT_TRUE(service.Start());
    EXPECT_FALSE(service.Start());
    service.Stop();
    service.Stop();
    EXPECT_TRUE(service.Start());
}

// Both a missing voice and an unselectable default voice refuse to start, and neither counts as a
// failure reported through HasFailed.
TEST_F(SpeechServiceTest, StartFailsWithoutAUsableSystemVoice) {
    systemVoiceAvailable = false;
    SpeechService missing(Dependencies());
    EXPECT_FALSE(missing.Start());

    systemVoiceAvailable = true;
    defaultVoiceSelectable = false;
    SpeechService unselectable(Dependencies());
    EXPECT_FALSE(unselectable.Start());
    EXPECT_FALSE(unselectable.HasFailed());
}

// Playing is checked right after CancelAll with no wait, so the cutoff must be done before
// CancelAll returns. The single start after Finish and a 50 ms pause shows that MSFT was dropped
// as well.
TEST_F(SpeechServiceTest, SpeakableSymbolIsAnnouncedAndCancelAllCutsSpeechOffBeforeReturning) {
    SpeechService service(Dependencies());
    ASSERT_TRUE(service.Start());
    service.UpdateRequests({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")});
    ASSERT_TRUE(playback.WaitForStarts(1));
    ASSERT_TRUE(playback.Playing());

    service.CancelAll();
    EXPECT_FALSE(playback.Playing());
    EXPECT_GE(playback.Purges(), 1);
    playback.Finish();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(playback.Started().size(), 1u);
    EXPECT_FALSE(service.HasFailed());
}

// Dropping AAPL must purge it before UpdateRequests returns. MSFT, still requested, is then spoken
// as the second start.
TEST_F(SpeechServiceTest, RemovingTheSpokenSymbolCutsItOffBeforeUpdateReturns) {
    SpeechService service(Dependencies());
    ASSERT_TRUE(service.Start());
    service.UpdateRequests({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")});
    ASSERT_TRUE(playback.WaitForStarts(1));

    service.UpdateRequests({SpeakableRequest("MSFT")});
    EXPECT_GE(playback.Purges(), 1);
    ASSERT_TRUE(playback.WaitForStarts(2));
    EXPECT_EQ(playback.Started().back(), "MSFT");
}

// Twenty updates that change only the Last value must not wake the worker. Adding a symbol must
// signal exactly one wake.
TEST_F(SpeechServiceTest, QuoteValueChangesDoNotWakeTheWorker) {
    SpeechService service(Dependencies());
    ASSERT_TRUE(service.Start());
    service.UpdateRequests({SpeakableRequest("AAPL")});
    ASSERT_TRUE(playback.WaitForStarts(1));
    const int wakesAfterFirst = wakes.load();
    for (int tick = 1; tick <= 20; ++tick) {
        service.UpdateRequests({SpeakableRequest("AAPL", 100.0 + tick)});
    }
    EXPECT_EQ(wakes.load(), wakesAfterFirst);
    service.UpdateRequests({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")});
    EXPECT_EQ(wakes.load(), wakesAfterFirst + 1);
}

// The first engine start blocks on the latch, which holds the worker inside the engine call. The
// UI-side updates must still finish within 2 s, and the latch is released afterward so the worker
// can go on and the service can stop.
TEST_F(SpeechServiceTest, SlowEngineCallNeverBlocksTheUiThread) {
    std::latch release(1);
    std::atomic<bool> firstCall{true};
    playback.onStart = [&] {
        if (firstCall.exchange(false)) {
            release.wait();
        }
    };
    SpeechService service(Dependencies());
    ASSERT_TRUE(service.Start());
    service.UpdateRequests({SpeakableRequest("AAPL")});
    EXPECT_TRUE(ReturnsPromptly([&] {
        service.UpdateRequests({SpeakableRequest("AAPL", 101.0)});
        service.UpdateRequests({SpeakableRequest("AAPL"), SpeakableRequest("MSFT")});
        EXPECT_FALSE(service.HasFailed());
    }));
    release.count_down();
    EXPECT_TRUE(playback.WaitForStarts(1));
}

// A start that fails sets HasFailed. Later updates and cancels must still return at once, and Stop
// clears the failure state.
TEST_F(SpeechServiceTest, EngineFailureIsReportedAndLaterWaitsEndPromptly) {
    playback.startResult = false;
    SpeechService service(Dependencies());
    ASSERT_TRUE(service.Start());
    service.UpdateRequests({SpeakableRequest("AAPL")});
    ASSERT_TRUE(Eventually([&] { return service.HasFailed(); }));

    EXPECT_TRUE(ReturnsPromptly([&] {
        service.UpdateRequests({});
        service.CancelAll();
    }));
    EXPECT_TRUE(service.HasFailed());
    service.Stop();
    EXPECT_FALSE(service.HasFailed());
}

// The failed callback must fire exactly once for the failure, and Stop must not fire it again.
TEST_F(SpeechServiceTest, AnEngineFailureIsAnnouncedOnceSoASleepingLoopWakes) {
    playback.startResult = false;
    std::atomic<int> notices{0};
    SpeechServiceDependencies dependencies = Dependencies();
    dependencies.failed = [&] { ++notices; };
    SpeechService service(std::move(dependencies));
    ASSERT_TRUE(service.Start());
    service.UpdateRequests({SpeakableRequest("AAPL")});
    ASSERT_TRUE(Eventually([&] { return notices.load() > 0; }));
    EXPECT_TRUE(service.HasFailed());
    service.Stop();
    EXPECT_EQ(notices.load(), 1);
}

// The Kokoro playback marks itself failed as it starts and finishes at once. The failure must be
// reported once, TakeVoiceFailure yields it once, and the system voice then speaks without the
// service entering the failed state.
TEST_F(SpeechServiceTest, AKokoroVoiceThatCannotSpeakIsReportedOnceAndTheSystemVoiceSpeaks) {
    kokoroPlaysApart = true;
    kokoroPlayback.finishAtOnce = true;
    kokoroPlayback.onStart = [this] { kokoroPlayback.failed = true; };
    std::atomic<int> notices{0};
    SpeechServiceDependencies dependencies = Dependencies();
    dependencies.voiceFailed = [&] { ++notices; };
    SpeechService service(std::move(dependencies));
    ASSERT_TRUE(service.Start());
    SpeechRequest request = SpeakableRequest("AAPL");
    request.voiceId = "kokoro:af_heart";
    service.UpdateRequests({request});

    ASSERT_TRUE(Eventually([&] { return notices.load() > 0; }));
    const std::optional<SpeechVoiceFailure> failure = service.TakeVoiceFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->voiceId, "kokoro:af_heart");
    EXPECT_EQ(failure->reason, "the voice files are broken");
    EXPECT_TRUE(playback.WaitForStarts(1));
    EXPECT_FALSE(service.HasFailed());
    EXPECT_FALSE(service.TakeVoiceFailure().has_value());
    service.Stop();
    EXPECT_EQ(notices.load(), 1);
}

// A playback that runs late (the voice says so) or never reports its end is cut off and logged, and
// the next interval is spoken; only a voice that cannot speak ends speech.
TEST_F(SpeechServiceTest, LatePlaybackIsCutOffAndLoggedAndTheNextIntervalSpeaks) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds timeout;
        bool voiceReportsStall;
    };
    // The first case keeps the 30 s timeout, so only the voice's stall report can end playback.
    // The second never finishes, so the 50 ms timeout must cut it off.
    const Case cases[] = {{"the voice reports late playback", 30s, true}, {"no end is reported", 50ms, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh playback per case, captured by reference and overriding the fixture's system
        // voice factory, keeps starts and purges from leaking between cases.
        FakePlayback voicePlayback;
        auto sink = std::make_shared<test::RecordingSink>();
        // Set before Dependencies(), which copies it.
        playbackTimeout = c.timeout;
        SpeechServiceDependencies dependencies = Dependencies();
        dependencies.createSystemVoice = [&voicePlayback]() -> std::unique_ptr<SystemSpeechVoice> {
            return std::make_unique<FakeSystemVoice>(voicePlayback);
        };
        dependencies.sink = sink;
        SpeechService service(std::move(dependencies));
        ASSERT_TRUE(service.Start());
        SpeechRequest request = SpeakableRequest("AAPL");
        // An interval of 1 lets the second start arrive well within WaitForStarts.
        request.interval = 1;
        service.UpdateRequests({request});
        ASSERT_TRUE(voicePlayback.WaitForStarts(1));
        if (c.voiceReportsStall) {
            voicePlayback.Stall();
        }

        // The stall warning must be the first log entry, tagged with the symbol that was playing.
        ASSERT_TRUE(sink->WaitForStage("playback_stalled"));
        const test::RecordedEntry entry = sink->Entries().front();
        EXPECT_EQ(entry.level, diagnostics::DiagnosticLevel::Warning);
        EXPECT_EQ(entry.symbol, "AAPL");
        if (!c.voiceReportsStall) {
            EXPECT_GE(voicePlayback.Purges(), 1);  // cut off by the worker
        }
        // After the cutoff the next interval must still be spoken, and the service stays unfailed.
        EXPECT_TRUE(voicePlayback.WaitForStarts(2));
        EXPECT_FALSE(service.HasFailed());
    }
}

// Playback ends at once, so the second start must come at least about one interval (1 s, less 100
// ms of slack) after the first utterance ended.
TEST_F(SpeechServiceTest, NextPassStartsOneIntervalAfterTheLastUtteranceEnded) {
    playback.finishAtOnce = true;
    SpeechRequest request = SpeakableRequest("AAPL");
    request.interval = 1;
    SpeechService service(Dependencies());
    ASSERT_TRUE(service.Start());
    service.UpdateRequests({request});
    ASSERT_TRUE(playback.WaitForStarts(1));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(playback.WaitForStarts(2));
    EXPECT_GE(std::chrono::steady_clock::now() - first, 900ms);
}

TEST_F(SpeechServiceTest, StopCutsOffSpeechAndJoinsTheWorker) {
    // Held in a unique_ptr so reset runs the destructor mid-test. Destruction alone must cut off
    // playback and purge it.
    auto service = std::make_unique<SpeechService>(Dependencies());
    ASSERT_TRUE(service->Start());
    service->UpdateRequests({SpeakableRequest("AAPL")});
    ASSERT_TRUE(playback.WaitForStarts(1));
    service.reset();
    EXPECT_FALSE(playback.Playing());
    EXPECT_GE(playback.Purges(), 1);
}

}  // namespace
}  // namespace vantora::speech
