/*
 * Turns socket events from the IB Gateway transport into changes of the market-data client's
 * state. Closes and connection-level codes go to HandleConnectionLost, which either schedules a
 * backed-off reconnect or marks the client failed. Errors tied to a known request id fail, or
 * pace, that subscription's contract, market-data or history request. Status codes flip the
 * market-data and historical farm flags. RunTimers resumes a due reconnect and reissues history
 * requests whose retry time has passed. ArmTimer hands the earliest of those deadlines to
 * RunTimerThread under timerMutex; that thread sleeps until the deadline and then wakes the
 * transport with IssueSignal.
 */
#include <algorithm>
#include <string>

#include "broker/ibkr/IbkrClientImplementation.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

// Every error text is built from the code alone. The gateway's own message text reaches only
// FailHistory, the pacing check, or a pre-ready 502 connection loss.
std::string IbkrErrorText(std::int32_t code) {
    return "IBKR error " + std::to_string(code);
}

constexpr const char* ReconnectingText = "Reconnecting to IB Gateway after a connection interruption";
constexpr const char* ConnectFailedText = "Connecting to IB Gateway failed";

// IB answers 162 for a history it paced, but also for one it has no data or no permission for.
bool IsPacingAnswer(std::string_view message) {
    // A case-insensitive substring search: each start position is tried, and only ASCII A to Z in
    // the message is lowered before comparing. So a message containing "Pacing Violation" matches,
    // while a message shorter than the 16-character pattern never enters the loop and returns
    // false.
    constexpr std::string_view Pacing = "pacing violation";
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t at = 0; at + Pacing.size() <= message.size(); ++at) {
        std::size_t i = 0;
        while (i < Pacing.size() && lower(message[at + i]) == Pacing[i]) {
            ++i;
        }
        if (i == Pacing.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Dispatches by event kind, then by code, in a fixed order. Connection-level codes are matched
// before the request maps are looked up, so a code such as 502 never reaches HandleRequestError
// even when its id belongs to a live request. An id that matches no request and is not -1 is
// dropped without any event.
void IbkrMarketDataClient::Implementation::HandleSocketEvent(const IbkrSocketEvent& event) {
    if (event.kind == IbkrSocketEventKind::Closed) {
        // A close while stopping is expected and is not reported. Otherwise, a close before the
        // API was ready counts as a failed connect rather than a lost connection.
        if (!stopping) {
            HandleConnectionLost(apiReady ? "Connection to IB Gateway closed" : ConnectFailedText);
        }
        return;
    }
    const std::int32_t code = event.code;
    // Status codes are routed first, whatever the event's id.
    if ((code >= 2103 && code <= 2108) || code == 2158) {
        HandleStatusCode(code);
    } else if (code == 1100) {
        // Once failed is set, the link codes change nothing and publish nothing.
        if (!failed) {
            linkLost = true;
            PublishComputedState();
        }
    } else if (code == 1101) {
        if (!failed) {
            linkLost = false;
            // Each subscription without a problem is asked for again. One with no resolved
            // contract (conId <= 0) restarts at the contract lookup. One with a contract has its
            // old requests cancelled before market data and history are requested anew.
            for (IbkrSubscription& subscription : subscriptions) {
                if (!subscription.problem.empty()) {
                    continue;
                }
                if (subscription.contract.conId <= 0) {
                    RequestContract(subscription);
                } else {
                    CancelSubscriptionRequests(subscription);
                    RequestMarketDataAndHistory(subscription);
                }
                // A request that fails the client stops the loop, so no more requests go out and
                // no computed state replaces the error.
                if (failed) {
                    break;
                }
            }
            if (!failed) {
                PublishComputedState();
            }
        }
    } else if (code == 1102) {
        // Unlike 1101, this only clears linkLost; no request is sent again.
        if (!failed) {
            linkLost = false;
            PublishComputedState();
        }
    } else if (code == 509 || code == 502 || code == 504 || code == 1300) {
        // A lost socket, a refused connect or a request on a dead socket: the gateway may come back.
        // Before the API is ready it is the connect that failed, and our transport's 502 says why.
        if (apiReady) {
            HandleConnectionLost(IbkrErrorText(code));
        } else {
            HandleConnectionLost(code == 502 && !event.message.empty() ? std::string_view(event.message)
                                                                       : std::string_view(ConnectFailedText));
        }
    } else if (code == 326) {
        // Another client holds the id; it may be a session of ours the gateway has not dropped yet.
        if (++clientIdInUseCount >= dependencies.clientIdInUseAttempts) {
            // With clientIdInUseAttempts of 3, the first two 326 answers reconnect with
            // retryAlways set, so even an unarmed reconnect is tried. The third fails the
            // operation and asks for a disconnect.
            FailOperation(IbkrErrorText(code));
            disconnectNeeded = true;
        } else {
            HandleConnectionLost(IbkrErrorText(code), true);
        }
    } else if (code == 503) {
        // Always fatal: there is no retry path for this code.
        FailOperation(IbkrErrorText(code));
        disconnectNeeded = true;
    } else if (contractRequests.contains(event.id) || marketDataRequests.contains(event.id) ||
               minuteHistoryRequests.contains(event.id) || dailyHistoryRequests.contains(event.id)) {
        HandleRequestError(event);
    } else if (event.id == -1) {
        // Errors tied to no request only become warnings and change no state.
        EmitEvent(DiagnosticLevel::Warning, "broker_message", IbkrErrorText(code), {});
    }
}

void IbkrMarketDataClient::Implementation::HandleRequestError(const IbkrSocketEvent& event) {
    if (failed) {
        return;
    }
    const std::int32_t id = event.id;
    const std::int32_t code = event.code;
    IbkrSubscription* subscription = nullptr;
    for (const RequestMap* map :
         {&contractRequests, &marketDataRequests, &minuteHistoryRequests, &dailyHistoryRequests}) {
        // The first map whose id resolves to a subscription wins; the pointer, once found, is kept
        // through the later maps.
        subscription = subscription ? subscription : FindSubscription(*map, id);
    }
    if (!subscription) {
        return;
    }
    if (code == 10090) {
        // Part of the data is not subscribed; what is subscribed keeps coming.
        EmitEvent(DiagnosticLevel::Warning, "broker_message", IbkrErrorText(code), subscription->symbol);
        return;
    }
    // History errors end in PaceHistory or FailHistory and return before FailSymbol, so here they
    // never fail the whole symbol.
    const bool minute = minuteHistoryRequests.contains(id);
    if (minute || dailyHistoryRequests.contains(id)) {
        const IbkrHistoryKind kind = minute ? IbkrHistoryKind::Minute : IbkrHistoryKind::Daily;
        // Only a 162 whose text names a pacing violation is retried. Any other 162 fails that
        // history kind with the gateway's message.
        if (code == 162 && IsPacingAnswer(event.message)) {
            PaceHistory(*subscription, kind, id);
        } else {
            FailHistory(*subscription, kind, IbkrErrorText(code), event.message);
        }
        return;
    }
    // A failed contract lookup is unlinked from the map and from the subscription before
    // FailSymbol, so its id can no longer be matched.
    if (contractRequests.contains(id)) {
        contractRequests.erase(id);
        subscription->contractRequestId = -1;
    }
    FailSymbol(*subscription, IbkrErrorText(code));
}

// A paced history is asked for again, never sooner than the gateway allows an identical request.
// The pause counts from the answer, which the gateway sent after it saw the request, so however
// long the request queued on its way the retry cannot reach it too early.
void IbkrMarketDataClient::Implementation::PaceHistory(IbkrSubscription& subscription, IbkrHistoryKind kind,
                                                       std::int32_t id) {
    const bool minute = kind == IbkrHistoryKind::Minute;
    const auto now = SteadyClock::now();
    // The wait is the larger of the next backoff step and the configured pause for identical
    // requests. With a 2 s backoff and a 15 s pause the retry is due 15 s from now; once the
    // backoff grows past 15 s, the backoff decides.
    const auto retryAt =
        now + std::max<std::chrono::milliseconds>(historyBackoff.NextDelay(now), dependencies.identicalHistoryPause);
    if (minute) {
        // The paced id is dropped and the subscription's id cleared, so a late answer to it no
        // longer matches. RunTimers reissues the request once the retry time passes.
        minuteHistoryRequests.erase(id);
        subscription.minuteRequestId = -1;
        subscription.stagingActive = false;
        subscription.minuteRetryAt = retryAt;
    } else {
        dailyHistoryRequests.erase(id);
        subscription.dailyRequestId = -1;
        subscription.dailyRetryAt = retryAt;
    }
    subscription.awaitedKind = kind;
    subscription.awaitedMessage = std::string("Waiting for the ") + (minute ? "minute" : "daily") + " history of " +
                                  subscription.symbol + ": IB Gateway paced the request";
    EmitEvent(DiagnosticLevel::Warning, "history_paced", IbkrErrorText(162), subscription.symbol);
    // The history queue is pumped once this request has left its map.
    PumpHistoryQueue();
    PublishComputedState();
}

// Only 2103 to 2106 touch the farm flags and republish. 2107, 2108 and 2158 are just logged at
// info level.
void IbkrMarketDataClient::Implementation::HandleStatusCode(std::int32_t code) {
    if (code == 2103) {
        marketDataFarmBroken = true;
    } else if (code == 2104) {
        marketDataFarmBroken = false;
    } else if (code == 2105) {
        historicalFarmBroken = true;
    } else if (code == 2106) {
        historicalFarmBroken = false;
    }
    const bool warning = code == 2103 || code == 2105;
    EmitEvent(warning ? DiagnosticLevel::Warning : DiagnosticLevel::Info, "broker_message",
              "IBKR status " + std::to_string(code), {});
    if (code >= 2103 && code <= 2106 && !failed) {
        PublishComputedState();
    }
}

// Every loss clears the session flags and request ids, even when the client has already failed or
// a reconnect is pending. Only then is a retry decided.
void IbkrMarketDataClient::Implementation::HandleConnectionLost(std::string_view text, bool retryAlways) {
    // Until the API is ready it is the connect that failed: a gateway not started yet, or restarting.
    const bool connecting = !apiReady;
    // The request ids die with the connection; nothing is cancelled.
    ResetRequestIds();
    apiReady = false;
    connected = false;
    disconnectNeeded = true;
    if (failed || reconnectPending) {
        return;
    }
    // A retry needs the symbol list to still match the session, and at least one of these: a
    // reconnect is armed, the connect itself failed, or the caller forces it. Otherwise the client
    // fails for good, with the text as its error.
    if ((reconnectArmed || connecting || retryAlways) && SymbolSetUnchanged()) {
        EmitEvent(DiagnosticLevel::Warning, connecting ? "connection_failed" : "connection_lost", text, {});
        // A failed connect, or a forced retry, keeps its cause as the shown text; a lost
        // established session shows ReconnectingText instead.
        ScheduleReconnect(connecting || retryAlways ? text : ReconnectingText);
        return;
    }
    failed = true;
    PublishState(ConnectionStateError, text);
}

// Only records when to try; ResumeAfterInterruption does the connect once reconnectAt has passed,
// and ArmTimer picks reconnectAt up as a deadline.
void IbkrMarketDataClient::Implementation::ScheduleReconnect(std::string_view text) {
    const auto now = SteadyClock::now();
    reconnectPending = true;
    reconnectAt = now + reconnectBackoff.NextDelay(now);
    reconnectText = text;
    PublishComputedState();
}

void IbkrMarketDataClient::Implementation::ResumeAfterInterruption() {
    // A pending reconnect with no reconnectAt resumes at once.
    if (!reconnectPending || (reconnectAt && SteadyClock::now() < *reconnectAt)) {
        return;
    }
    reconnectPending = false;
    reconnectAt.reset();
    IbkrSessionRequest request;
    {
        std::lock_guard lock(stateMutex);
        // The symbol list is copied under stateMutex. A stop, or a newer session generation, drops
        // this retry; reconnectPending is already cleared, so it is not tried again.
        if (stopRequested || generation != sessionGeneration) {
            return;  // the new list is started by ApplyPendingSubscription in this pass
        }
        request.symbols = symbols;
        request.generation = sessionGeneration;
    }
    EmitEvent(DiagnosticLevel::Warning, "automatic_reconnect_started",
              reconnectText.empty() ? std::string_view(ReconnectingText) : std::string_view(reconnectText), {});
    // The failure waited on is not shown as news while the new try runs; an interrupted session
    // says it is reconnecting.
    if (reconnectArmed) {
        reconnectText = ReconnectingText;
    } else {
        reconnectText.clear();
    }
    StartSession(request, true);
}

// Each due retry time is cleared before IssueHistoryRequest, so a request that is paced again gets
// a fresh time. The failed checks end the pass as soon as a request fails the client.
void IbkrMarketDataClient::Implementation::RunTimers() {
    ResumeAfterInterruption();
    const auto now = SteadyClock::now();
    for (IbkrSubscription& subscription : subscriptions) {
        if (failed) {
            return;
        }
        if (subscription.minuteRetryAt && now >= *subscription.minuteRetryAt) {
            subscription.minuteRetryAt.reset();
            IssueHistoryRequest(subscription, IbkrHistoryKind::Minute);
        }
        if (subscription.dailyRetryAt && now >= *subscription.dailyRetryAt && !failed) {
            subscription.dailyRetryAt.reset();
            IssueHistoryRequest(subscription, IbkrHistoryKind::Daily);
        }
    }
}

// Takes the earliest of the pending reconnect time and every history retry time. With nothing
// pending the deadline is empty, and the timer thread waits with no timeout.
void IbkrMarketDataClient::Implementation::ArmTimer() {
    std::optional<TimePoint> deadline;
    const auto consider = [&deadline](const std::optional<TimePoint>& candidate) {
        if (candidate && (!deadline || *candidate < *deadline)) {
            deadline = candidate;
        }
    };
    if (reconnectPending) {
        consider(reconnectAt);
    }
    for (const IbkrSubscription& subscription : subscriptions) {
        consider(subscription.minuteRetryAt);
        consider(subscription.dailyRetryAt);
    }
    {
        std::lock_guard lock(timerMutex);
        // An unchanged deadline does not wake the thread.
        if (timerDeadline == deadline) {
            return;
        }
        timerDeadline = deadline;
    }
    timerWake.notify_all();
}

// Each wake rechecks the deadline, since a wake may be spurious or bring a new deadline. A due
// deadline is cleared, so it fires once, and the lock is released around IssueSignal so ArmTimer
// can set the next deadline meanwhile.
void IbkrMarketDataClient::Implementation::RunTimerThread() {
    std::unique_lock lock(timerMutex);
    while (!timerStopping) {
        if (!timerDeadline) {
            timerWake.wait(lock);
            continue;
        }
        const TimePoint due = *timerDeadline;
        if (SteadyClock::now() < due) {
            timerWake.wait_until(lock, due);
            continue;
        }
        timerDeadline.reset();
        lock.unlock();
        transport->IssueSignal();
        lock.lock();
    }
}

}  // namespace vantora::broker
