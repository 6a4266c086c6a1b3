#include <string>

#include "broker/ibkr/IbkrClientImplementation.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

std::string IbkrErrorText(std::int32_t code) {
    return "IBKR error " + std::to_string(code);
}

constexpr const char* ReconnectingText = "Reconnecting to IB Gateway after a connection interruption";

}  // namespace

void IbkrMarketDataClient::Implementation::HandleSocketEvent(const IbkrSocketEvent& event) {
    if (event.kind == IbkrSocketEventKind::Closed) {
        if (!stopping) {
            HandleConnectionLost("Connection to IB Gateway closed");
        }
        return;
    }
    const std::int32_t code = event.code;
    if ((code >= 2103 && code <= 2108) || code == 2158) {
        HandleStatusCode(code);
    } else if (code == 1100) {
        if (!failed) {
            linkLost = true;
            PublishState(ConnectionStateConnecting, "Connection to IB Gateway was interrupted");
        }
    } else if (code == 1101) {
        if (!failed) {
            linkLost = false;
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
                if (failed) {
                    break;
                }
            }
            if (!failed) {
                PublishComputedState();
            }
        }
    } else if (code == 1102) {
        if (!failed) {
            linkLost = false;
            PublishComputedState();
        }
    } else if (code == 509 || code == 502 || code == 504 || code == 1300) {
        // A lost socket, a refused connect or a request on a dead socket: the gateway may come back.
        HandleConnectionLost(IbkrErrorText(code));
    } else if (code == 326) {
        // Another client holds the id; it may be a session of ours the gateway has not dropped yet.
        if (++clientIdInUseCount >= dependencies.clientIdInUseAttempts) {
            FailOperation(IbkrErrorText(code));
            disconnectNeeded = true;
        } else {
            HandleConnectionLost(IbkrErrorText(code), true);
        }
    } else if (code == 503) {
        FailOperation(IbkrErrorText(code));
        disconnectNeeded = true;
    } else if (contractRequests.contains(event.id) || marketDataRequests.contains(event.id) ||
               minuteHistoryRequests.contains(event.id) || dailyHistoryRequests.contains(event.id)) {
        HandleRequestError(event.id, code);
    } else if (event.id == -1) {
        EmitEvent(DiagnosticLevel::Warning, "broker_message", IbkrErrorText(code), {});
    }
}

void IbkrMarketDataClient::Implementation::HandleRequestError(std::int32_t id, std::int32_t code) {
    if (failed) {
        return;
    }
    IbkrSubscription* subscription = nullptr;
    for (const RequestMap* map :
         {&contractRequests, &marketDataRequests, &minuteHistoryRequests, &dailyHistoryRequests}) {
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
    const bool minute = minuteHistoryRequests.contains(id);
    if (code == 162 && (minute || dailyHistoryRequests.contains(id))) {
        // A pacing violation ends that one history request; ask again after a pause.
        const auto now = SteadyClock::now();
        const auto retryAt = now + historyBackoff.NextDelay(now);
        if (minute) {
            minuteHistoryRequests.erase(id);
            subscription->minuteRequestId = -1;
            subscription->stagingActive = false;
            subscription->minuteRetryAt = retryAt;
        } else {
            dailyHistoryRequests.erase(id);
            subscription->dailyRequestId = -1;
            subscription->dailyRetryAt = retryAt;
        }
        EmitEvent(DiagnosticLevel::Warning, "history_paced", IbkrErrorText(code), subscription->symbol);
        PumpHistoryQueue();
        return;
    }
    if (contractRequests.contains(id)) {
        contractRequests.erase(id);
        subscription->contractRequestId = -1;
    }
    FailSymbol(*subscription, IbkrErrorText(code));
}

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

void IbkrMarketDataClient::Implementation::HandleConnectionLost(std::string_view text, bool retryAlways) {
    const bool handshakeDone = apiReady;
    // The request ids die with the connection; nothing is cancelled.
    ResetRequestIds();
    apiReady = false;
    connected = false;
    disconnectNeeded = true;
    if (failed || reconnectPending) {
        return;
    }
    if ((reconnectArmed || retryAlways) && SymbolSetUnchanged()) {
        EmitEvent(DiagnosticLevel::Warning, "connection_lost", text, {});
        ScheduleReconnect(ReconnectingText);
        return;
    }
    failed = true;
    // A gateway that drops or times out the handshake never let us connect.
    PublishState(ConnectionStateError, handshakeDone ? text : std::string_view("Connecting to IB Gateway failed"));
}

void IbkrMarketDataClient::Implementation::ScheduleReconnect(std::string_view text) {
    const auto now = SteadyClock::now();
    reconnectPending = true;
    reconnectAt = now + reconnectBackoff.NextDelay(now);
    PublishState(ConnectionStateConnecting, text, reconnectAt);
}

void IbkrMarketDataClient::Implementation::ResumeAfterInterruption() {
    if (!reconnectPending || (reconnectAt && SteadyClock::now() < *reconnectAt)) {
        return;
    }
    reconnectPending = false;
    reconnectAt.reset();
    IbkrSessionRequest request;
    {
        std::lock_guard lock(stateMutex);
        if (stopRequested || generation != sessionGeneration) {
            return;  // the new list is started by ApplyPendingSubscription in this pass
        }
        request.symbols = symbols;
        request.generation = sessionGeneration;
    }
    EmitEvent(DiagnosticLevel::Warning, "automatic_reconnect_started", ReconnectingText, {});
    StartSession(request, true);
}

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
        if (timerDeadline == deadline) {
            return;
        }
        timerDeadline = deadline;
    }
    timerWake.notify_all();
}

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
