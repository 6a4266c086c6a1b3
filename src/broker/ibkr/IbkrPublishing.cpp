/*
 * Turns the worker's per-symbol subscription state into published snapshots and diagnostics.
 * PublishComputedState derives one connection state and message from the session flags and from
 * each subscription's flags. PublishState then copies the shown quotes, drops a publication from
 * an outdated session or one made after a stop, and stores it under the snapshot lock. The Fail
 * methods mark one history, one symbol or the whole session as failed and then republish.
 * Diagnostics go to the sink, with the first symbol as the default subject.
 */
#include <utility>

#include "broker/ibkr/IbkrClientImplementation.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

// The diagnostic stage name and level logged when a state is published.
struct StateStage {
    std::string_view stage;
    DiagnosticLevel level;
};

// Any state not listed maps to "error" at Error level.
StateStage StageOf(ConnectionState state) {
    switch (state) {
    case ConnectionStateNotConfigured:
        return {"not_configured", DiagnosticLevel::Warning};
    case ConnectionStateDisconnected:
        return {"disconnected", DiagnosticLevel::Info};
    case ConnectionStateConnecting:
        return {"connecting", DiagnosticLevel::Info};
    case ConnectionStateLive:
        return {"live", DiagnosticLevel::Info};
    default:
        return {"error", DiagnosticLevel::Error};
    }
}

// Compares the symbol, the status and every stored field. Integer fields compare as integers and
// the others as doubles, so each value is read the way it was set.
bool SameQuotes(const std::vector<Quote>& left, const std::vector<Quote>& right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i].symbol != right[i].symbol || left[i].status != right[i].status) {
            return false;
        }
        for (std::size_t field = 0; field < StoredQuoteFieldCount; ++field) {
            const QuoteValue& a = left[i].values[field];
            const QuoteValue& b = right[i].values[field];
            if (a.present != b.present) {
                return false;
            }
            // Two absent values match without their storage being read.
            if (!a.present) {
                continue;
            }
            const bool integer = IsIntegerField(static_cast<QuoteField>(field));
            if (integer ? a.AsInteger() != b.AsInteger() : a.AsDouble() != b.AsDouble()) {
                return false;
            }
        }
    }
    return true;
}

// Stores a publication unless it equals the published one; true when it should be logged.
// A repeated message is logged once, so a standing per-symbol problem does not log every tick.
// The quotes are swapped in, so the caller's buffer keeps the old storage for the next round.
bool StoreLocked(MarketDataSnapshot& snapshot, ConnectionState state, std::vector<Quote>& quotes,
                 std::string_view message, std::optional<std::chrono::steady_clock::time_point> retryAt) {
    // A publication identical in state, message, retry time and quotes changes nothing, and the
    // version stays put.
    if (state == snapshot.state && message == snapshot.message && retryAt == snapshot.retryAt &&
        SameQuotes(quotes, snapshot.quotes)) {
        return false;
    }
    // Example: with the state unchanged, a message going from "A" to "" is stored but not logged,
    // while one going from "" to "B" is logged. A changed state is always logged.
    const bool log = state != snapshot.state || (!message.empty() && message != snapshot.message);
    snapshot.state = state;
    snapshot.quotes.swap(quotes);
    snapshot.message.assign(message);
    snapshot.retryAt = retryAt;
    // The version grows by one for each stored change, and never for a skipped one.
    ++snapshot.version;
    return log;
}

}  // namespace

// Fills publishQuotes from the subscriptions, with carried values filling the gaps. It then stores
// the result while holding stateMutex and then snapshotMutex. Logging and Announce run after both
// locks are released.
void IbkrMarketDataClient::Implementation::PublishState(ConnectionState state, std::string_view message,
                                                        std::optional<TimePoint> retryAt) {
    // Element-wise assignment into a kept buffer: a tick costs no allocation once sizes settle.
    publishQuotes.resize(subscriptions.size());
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
        ShowQuote(subscriptions[i], publishQuotes[i]);
    }
    bool log = false;
    {
        std::lock_guard stateLock(stateMutex);
        // A publication from a session whose generation no longer matches, or one made after Stop,
        // is dropped, so it cannot overwrite the snapshot of a newer symbol list.
        if (stopRequested || generation != sessionGeneration) {
            return;
        }
        std::lock_guard snapshotLock(snapshotMutex);
        log = StoreLocked(snapshot, state, publishQuotes, message, retryAt);
    }
    // The sink and the published callback are called with no lock held, as the dependencies
    // require for published.
    if (log) {
        const StateStage stage = StageOf(state);
        EmitEvent(stage.level, stage.stage, message,
                  subscriptions.empty() ? std::string_view() : subscriptions.front().symbol);
    }
    Announce();
}

// Publishes quotes the caller supplies, holding only snapshotMutex and with no generation or stop
// check.
void IbkrMarketDataClient::Implementation::PublishStateWithQuotes(ConnectionState state, std::vector<Quote> quotes,
                                                                  std::string_view message) {
    // The subject is copied before StoreLocked swaps quotes, which afterwards holds the old
    // snapshot's storage.
    const std::string subject = quotes.empty() ? std::string() : quotes.front().symbol;
    bool log = false;
    {
        std::lock_guard snapshotLock(snapshotMutex);
        log = StoreLocked(snapshot, state, quotes, message, std::nullopt);
    }
    if (log) {
        // Runs on the UI thread too, so no subject is borrowed from the worker's subscriptions.
        const StateStage stage = StageOf(state);
        WriteDiagnostic(stage.level, stage.stage, message, subject);
    }
    Announce();
}

// The published dependency may be empty, and then nothing is called.
void IbkrMarketDataClient::Implementation::Announce() const {
    if (dependencies.published) {
        dependencies.published();
    }
}

// The shown quote is the subscription's own quote, with gaps filled from values carried over a
// reconnect.
void IbkrMarketDataClient::Implementation::ShowQuote(const IbkrSubscription& subscription, Quote& shown) const {
    shown = subscription.quote;
    if (subscription.carried) {
        FillFromCarried(shown, *subscription.carried);
    }
}

// The text always names what the shown state waits for, so it never outlives its cause or
// speaks of one that is not there.
void IbkrMarketDataClient::Implementation::PublishComputedState() {
    // Once the session has failed, the state stays Error whatever the subscriptions hold.
    if (failed) {
        PublishState(ConnectionStateError, {});
        return;
    }
    // An empty list shows Disconnected rather than Connecting.
    if (subscriptions.empty()) {
        PublishState(ConnectionStateDisconnected, {});
        return;
    }
    const IbkrSubscription* firstProblem = nullptr;
    const IbkrSubscription* firstAwaited = nullptr;
    bool complete = true;
    bool allFailed = true;  // the list is not empty here
    for (const IbkrSubscription& subscription : subscriptions) {
        // problemMessage is set by both symbol and history failures, and the first one found
        // supplies the shown message.
        if (!subscription.problemMessage.empty()) {
            firstProblem = firstProblem ? firstProblem : &subscription;
        }
        // A symbol that failed outright counts neither toward completeness nor toward making
        // allFailed false.
        if (!subscription.problem.empty()) {
            continue;
        }
        allFailed = false;
        // A history counts as done once it is finished or given up as unavailable, so a failed
        // history does not hold the state in Connecting.
        const bool dailyDone = subscription.dailyComplete || subscription.dailyUnavailable;
        const bool minuteDone = subscription.minuteComplete || subscription.minuteUnavailable;
        if (!subscription.liveData || !dailyDone || !minuteDone) {
            complete = false;
            if (!firstAwaited && !subscription.awaitedMessage.empty()) {
                firstAwaited = &subscription;
            }
        }
    }
    // Built once per failed symbol, not per tick.
    const std::string_view message = firstProblem ? std::string_view(firstProblem->problemMessage) : std::string_view();
    // Example: with three symbols that all failed, the state is Error with the first one's text.
    // If one of them resolved, the computation continues.
    if (allFailed) {
        PublishState(ConnectionStateError, message);
        return;
    }
    // Any missing connection step, lost link, broken data farm or incomplete symbol keeps the
    // state at Connecting.
    if (!connected || !apiReady || linkLost || marketDataFarmBroken || historicalFarmBroken || !complete) {
        if (!reconnectText.empty()) {
            // The countdown belongs to the reconnect's own text.
            PublishState(ConnectionStateConnecting, reconnectText, reconnectPending ? reconnectAt : std::nullopt);
            return;
        }
        // The waiting text is chosen in this order: the lost link text, then the first awaited
        // subscription's text, then the first problem's message, which may be empty.
        std::string_view waiting = message;
        if (linkLost) {
            waiting = "Connection to IB Gateway was interrupted";
        } else if (firstAwaited) {
            waiting = firstAwaited->awaitedMessage;
        }
        PublishState(ConnectionStateConnecting, waiting);
        return;
    }
    // Going live re-arms reconnects, clears any pending reconnect and the client-ID-in-use count,
    // and drops carried quotes, since each symbol now has its own values.
    reconnectArmed = true;
    reconnectPending = false;
    reconnectAt.reset();
    reconnectText.clear();
    clientIdInUseCount = 0;
    for (IbkrSubscription& subscription : subscriptions) {
        subscription.carried.reset();
    }
    if (!liveMarked) {
        // Only the moment it went live counts: a long live stretch starts the reconnect waits over.
        liveMarked = true;
        reconnectBackoff.MarkLive(SteadyClock::now());
    }
    PublishState(ConnectionStateLive, message);
}

// Gives up one history kind for a subscription. It forgets the request id, marks that history
// unavailable and stops awaiting it. It then frees the slot for queued requests and republishes.
void IbkrMarketDataClient::Implementation::FailHistory(IbkrSubscription& subscription, IbkrHistoryKind kind,
                                                       std::string_view text, std::string_view detail) {
    // After a session failure, history failures are ignored.
    if (failed) {
        return;
    }
    if (kind == IbkrHistoryKind::Minute) {
        minuteHistoryRequests.erase(subscription.minuteRequestId);
        subscription.minuteRequestId = -1;
        subscription.stagingActive = false;
        subscription.minuteUnavailable = true;
    } else {
        dailyHistoryRequests.erase(subscription.dailyRequestId);
        subscription.dailyRequestId = -1;
        subscription.dailyUnavailable = true;
    }
    subscription.StopAwaiting(kind);
    // Only the first problem text is kept, so a later history failure does not replace the one
    // shown. Example: text "T", symbol "MSFT" and detail "D" give "T for MSFT: D".
    if (subscription.problemMessage.empty()) {
        subscription.problemMessage = std::string(text) + " for " + subscription.symbol;
        if (!detail.empty()) {
            subscription.problemMessage += ": ";
            subscription.problemMessage += detail;
        }
    }
    EmitEvent(diagnostics::DiagnosticLevel::Warning, "history_failed", subscription.problemMessage,
              subscription.symbol);
    // The freed slot is used by the next queued request before the state is recomputed.
    PumpHistoryQueue();
    PublishComputedState();
}

// Clears history failures before new history requests go out. problemMessage is kept when the
// symbol itself failed, because that failure outlasts any history retry.
void IbkrMarketDataClient::Implementation::ClearHistoryProblems(IbkrSubscription& subscription) {
    subscription.minuteUnavailable = false;
    subscription.dailyUnavailable = false;
    subscription.awaitedMessage.clear();
    subscription.awaitedKind.reset();
    if (subscription.problem.empty()) {
        subscription.problemMessage.clear();
    }
}

// Reads the worker's subscriptions for a default subject, which is why PublishStateWithQuotes
// calls WriteDiagnostic directly.
void IbkrMarketDataClient::Implementation::EmitEvent(diagnostics::DiagnosticLevel level, std::string_view stage,
                                                     std::string_view message, std::string_view subject) noexcept {
    if (subject.empty() && !subscriptions.empty()) {
        subject = subscriptions.front().symbol;
    }
    WriteDiagnostic(level, stage, message, subject);
}

// Writes nothing when there is no sink.
void IbkrMarketDataClient::Implementation::WriteDiagnostic(diagnostics::DiagnosticLevel level, std::string_view stage,
                                                           std::string_view message, std::string_view symbol) noexcept {
    if (sink) {
        sink->Write({level, "IBKR", stage, "IB Gateway", symbol, message});
    }
}

// Used while the connection is still usable, so the open requests are cancelled on the gateway.
void IbkrMarketDataClient::Implementation::FailOperation(std::string text) {
    FailSession(std::move(text), "The IBKR market data operation failed", true);
}

void IbkrMarketDataClient::Implementation::FailTransport(std::string text) {
    // The connection is gone, so its request ids are forgotten rather than cancelled.
    FailSession(std::move(text), "The IBKR transport failed", false);
}

// The first failure wins. Later calls are ignored until StartSession clears failed. Any scheduled
// reconnect is dropped, and an empty text is replaced by the fallback.
void IbkrMarketDataClient::Implementation::FailSession(std::string text, std::string_view fallback, bool cancel) {
    if (failed) {
        return;
    }
    failed = true;
    reconnectPending = false;
    reconnectAt.reset();
    if (cancel) {
        CancelAllRequests();
    } else {
        ResetRequestIds();
    }
    PublishState(ConnectionStateError, text.empty() ? fallback : std::string_view(text));
}

// Fails only this symbol and leaves the others running. It is ignored once the session has failed
// or the symbol has already failed.
void IbkrMarketDataClient::Implementation::FailSymbol(IbkrSubscription& subscription, std::string text) {
    if (failed || !subscription.problem.empty()) {
        return;
    }
    // The contract request is cancelled on the gateway only while connected, but its id is always
    // unmapped, so a late answer finds no subscription.
    if (subscription.contractRequestId != -1) {
        if (connected) {
            transport->CancelContractDetails(subscription.contractRequestId);
        }
        contractRequests.erase(subscription.contractRequestId);
        subscription.contractRequestId = -1;
    }
    CancelSubscriptionRequests(subscription);
    subscription.problem = std::move(text);
    // Example: "IBKR did not provide live market data for MSFT".
    subscription.problemMessage = subscription.problem + " for " + subscription.symbol;
    EmitEvent(diagnostics::DiagnosticLevel::Warning, "symbol_failed", subscription.problem, subscription.symbol);
    PublishComputedState();
}

}  // namespace vantora::broker
