#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "diagnostics/Sink.h"
#include "speech/SpeechComposer.h"
#include "speech/SpeechRequest.h"
#include "speech/SpeechVoice.h"
#include "speech/SpeechWaitSet.h"

namespace vantora::speech {

// What the worker thread builds and reads on its own.
struct SpeechWorkerEngines {
    std::function<std::unique_ptr<SystemSpeechVoice>()> createSystemVoice;
    std::function<std::unique_ptr<KokoroSpeechVoice>()> createKokoroVoice;
    std::function<std::int64_t()> steadyNow;
    std::chrono::nanoseconds playbackTimeout{};
    SpeechComposer composer;
    std::function<void()> failed;             // after the failure is recorded; may be empty
    std::function<void()> voiceFailed;        // after a voice failure is recorded; may be empty
    std::shared_ptr<diagnostics::Sink> sink;  // receives stalled playbacks; may be null
};

// Shared between the UI thread and the speech worker. The mutex guards every field from `requests`
// on; the thread, the wait set and the engines are set before the thread starts.
struct SpeechWorkerState {
    std::thread thread;
    std::unique_ptr<SpeechWaitSet> waitSet;  // wake event and interval timer
    SpeechWorkerEngines engines;

    std::mutex mutex;
    std::condition_variable acknowledgement;  // broadcast when a generation was handled or the worker failed
    std::vector<SpeechRequest> requests;
    std::uint64_t generation = 0;
    std::uint64_t acknowledgedGeneration = 0;
    bool stop = false;
    std::atomic<bool> failed{false};
    std::optional<SpeechVoiceFailure> voiceFailure;  // the last one the UI thread has not taken
};

// The worker thread's function. Reports start-up exactly once, as a failure when the worker ends
// before it could report; lets no exception escape.
void SpeechWorkerThreadEntry(SpeechWorkerState& state, std::promise<bool> startReport);

}  // namespace vantora::speech
