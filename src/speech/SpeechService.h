#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/Sink.h"
#include "speech/SpeechComposer.h"
#include "speech/SpeechRequest.h"
#include "speech/SpeechVoice.h"
#include "speech/SpeechWaitSet.h"

namespace vantora::speech {

// What the user is told when the chosen voice's engine stopped; the reason follows when known.
inline constexpr std::string_view SpeechEngineStoppedText =
    "The selected speech engine stopped unexpectedly. Check the installed voice files and audio device.";

struct SpeechServiceDependencies {
    // Called by Start on the UI thread; null fails Start.
    std::function<std::unique_ptr<SpeechWaitSet>()> createWaitSet;
    // Called on the speech worker thread at its start; null fails Start.
    std::function<std::unique_ptr<SystemSpeechVoice>()> createSystemVoice;
    // Called on the speech worker thread once it runs; null ends the worker as failed.
    std::function<std::unique_ptr<KokoroSpeechVoice>()> createKokoroVoice;
    // Monotonic time in nanoseconds.
    std::function<std::int64_t()> steadyNow;
    // Turns a request into what the voices say.
    SpeechComposer composer;
    // An utterance whose completion has not arrived by then is cut off and logged; speech goes on.
    std::chrono::nanoseconds playbackTimeout = std::chrono::minutes(3);
    // Called on the worker thread once it has ended on an engine failure, so a sleeping UI loop
    // learns of it at once; may be empty.
    std::function<void()> failed;
    // Called on the worker thread when a voice could not speak and the system voice took over, so
    // a sleeping UI loop reports it at once; may be empty.
    std::function<void()> voiceFailed;
    // Receives, from the worker thread, each announcement cut off because its playback ran late;
    // may be null.
    std::shared_ptr<diagnostics::Sink> sink;
};

// The one door through which the shell drives speech. Every operation is called on the UI thread.
class SpeechService {
public:
    explicit SpeechService(SpeechServiceDependencies dependencies);
    ~SpeechService();  // as Stop
    SpeechService(const SpeechService&) = delete;
    SpeechService& operator=(const SpeechService&) = delete;

    // The production engines: espeak-ng system voices, the Kokoro player, eventfd/timerfd.
    static SpeechServiceDependencies DefaultDependencies();

    // Starts the worker and waits for its start-up report. False when already running or the
    // engine could not be set up.
    bool Start();

    // Hands over this pass's requests. Wakes the worker only when settings, voice or speakability
    // changed, and waits for it when a speakable symbol was removed or stopped being speakable.
    void UpdateRequests(std::vector<SpeechRequest> requests);

    // Stops speech at once: returns after the worker has cut off and purged every utterance.
    void CancelAll();

    // The worker ended on an engine failure.
    bool HasFailed() const;

    // The last voice that could not speak since the previous call; the system voice speaks in its
    // place.
    std::optional<SpeechVoiceFailure> TakeVoiceFailure();

    // Ends and joins the worker. Safe to call more than once.
    void Stop();

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::speech
