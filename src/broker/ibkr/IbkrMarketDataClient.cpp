/*
 * Runs the client across three threads: the UI thread calls SetSymbols, Stop and TryGetSnapshot,
 * which share symbols, generation and the pending and stop flags under stateMutex. The worker
 * sleeps on the transport signal and, on each pass, drains socket events queued under eventMutex
 * from any thread, starts a session when a new symbol set is pending, processes messages and then
 * runs timers. A timer thread wakes it when a timed step is due. Snapshots are copied out under
 * snapshotMutex only when their version differs from the caller's, and Stop joins both threads
 * before a final disconnected state is published.
 */
#include "broker/ibkr/IbkrMarketDataClient.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "broker/ibkr/IbkrClientImplementation.h"

namespace vantora::broker {

IbkrClockReading SystemIbkrMarketDataClock::Now() {
    // Floors to whole seconds since the epoch; the reading is always marked valid.
    const auto ticks = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch());
    return {ticks.count(), true};
}

IbkrMarketDataClient::IbkrMarketDataClient(const IbkrConnectionSettings& settings,
                                           std::shared_ptr<diagnostics::Sink> sink,
                                           IbkrMarketDataClientDependencies dependencies)
    : implementation_(std::make_unique<Implementation>(settings, std::move(sink), std::move(dependencies))) {}

IbkrMarketDataClient::~IbkrMarketDataClient() = default;

void IbkrMarketDataClient::SetSymbols(std::vector<std::string> symbols) {
    implementation_->SetSymbols(std::move(symbols));
}

void IbkrMarketDataClient::Stop() {
    implementation_->Stop();
}

bool IbkrMarketDataClient::TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) {
    return implementation_->TryGetSnapshot(knownVersion, snapshot);
}

namespace {

std::shared_ptr<IbkrMarketDataClock> CheckedClock(const IbkrMarketDataClientDependencies& dependencies) {
    // Runs in the clock initializer, so a missing factory or clock throws before the transport or
    // any thread exists.
    if (!dependencies.transportFactory || !dependencies.clock) {
        throw std::invalid_argument("IBKR market data dependencies are incomplete");
    }
    return dependencies.clock;
}

}  // namespace

IbkrMarketDataClient::Implementation::Implementation(const IbkrConnectionSettings& settingsIn,
                                                     std::shared_ptr<diagnostics::Sink> sinkIn,
                                                     IbkrMarketDataClientDependencies dependenciesIn)
    : settings(settingsIn),
      sink(std::move(sinkIn)),
      clock(CheckedClock(dependenciesIn)),
      dependencies(std::move(dependenciesIn)),
      settingsValid(ValidateIbkrConnectionSettings(settings) == IbkrSettingsValid),
      reconnectBackoff(dependencies.backoff),
      historyBackoff(dependencies.backoff),
      nextRequestId(dependencies.firstRequestId) {
    // Starts at 1 so a caller holding version 0 receives the first snapshot.
    snapshot.version = 1;
    transport = dependencies.transportFactory(*this);
    if (!transport) {
        throw std::invalid_argument("IBKR market data transport is missing");
    }
    snapshot.state = settingsValid ? ConnectionStateDisconnected : ConnectionStateNotConfigured;
    // If starting the worker throws, the timer thread is stopped and joined first, since
    // destroying a joinable std::thread calls std::terminate.
    timerThread = std::thread([this] { RunTimerThread(); });
    try {
        worker = std::thread([this] { RunWorker(); });
    } catch (...) {
        {
            std::lock_guard lock(timerMutex);
            timerStopping = true;
        }
        timerWake.notify_all();
        timerThread.join();
        throw;
    }
}

IbkrMarketDataClient::Implementation::~Implementation() {
    // Joins both threads before any member, the transport included, is destroyed.
    Stop();
}

void IbkrMarketDataClient::Implementation::SetSymbols(std::vector<std::string> newSymbols) {
    // Built before taking the lock, so the allocation happens outside stateMutex.
    std::vector<Quote> placeholders = MakePlaceholderQuotes(newSymbols);
    bool finished = false;
    {
        std::lock_guard lock(stateMutex);
        if (stopRequested) {
            return;
        }
        symbols = std::move(newSymbols);
        // Bumped on every call, even for the same symbols, so SymbolSetUnchanged sees any call as
        // a change.
        ++generation;
        finished = workerFinished;
        pending = settingsValid && !workerFinished;
    }
    // With invalid settings or a finished worker, nothing will pick up pending, so the state is
    // published here directly.
    if (!settingsValid) {
        PublishStateWithQuotes(ConnectionStateNotConfigured, std::move(placeholders),
                               "The IBKR connection settings are invalid");
    } else if (finished) {
        PublishStateWithQuotes(ConnectionStateError, std::move(placeholders),
                               "The IBKR market data worker is unavailable");
    } else {
        transport->IssueSignal();
    }
}

void IbkrMarketDataClient::Implementation::Stop() {
    {
        std::lock_guard lock(stateMutex);
        if (stopRequested) {
            return;
        }
        // The generation bump and cleared pending keep the worker from starting a session; the
        // signal wakes it to see stopRequested.
        ++generation;
        pending = false;
        stopRequested = true;
    }
    transport->IssueSignal();
    if (worker.joinable()) {
        worker.join();
    }
    {
        // The timer thread is stopped only after the worker has joined, so the worker can no
        // longer arm it.
        std::lock_guard lock(timerMutex);
        timerStopping = true;
    }
    timerWake.notify_all();
    if (timerThread.joinable()) {
        timerThread.join();
    }
    PublishStateWithQuotes(ConnectionStateDisconnected, {}, {});
}

bool IbkrMarketDataClient::Implementation::TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& out) {
    std::lock_guard lock(snapshotMutex);
    // Equal versions mean nothing new; out is then left untouched.
    if (snapshot.version == knownVersion) {
        return false;
    }
    out.state = snapshot.state;
    out.quotes = snapshot.quotes;
    out.message = snapshot.message;
    out.version = snapshot.version;
    out.retryAt = snapshot.retryAt;
    return true;
}

void IbkrMarketDataClient::Implementation::RunWorker() {
    try {
        RunWorkerPasses();
        ShutdownSession();
        MarkWorkerFinished();
    } catch (...) {
        // Shutdown errors are swallowed so the error state below is still published.
        try {
            ShutdownSession();
        } catch (...) {
            // The session is being abandoned; the failure below is what the user sees.
        }
        FailFromWorkerException("The IBKR market data worker failed");
    }
}

void IbkrMarketDataClient::Implementation::RunWorkerPasses() {
    for (;;) {
        transport->WaitForSignal();
        {
            // The stop check comes first on every wake, so no work runs after Stop.
            std::lock_guard lock(stateMutex);
            if (stopRequested) {
                stopping = true;
                return;
            }
        }
        // Events are drained and a pending disconnect applied after each stage, since each stage
        // may queue events or set disconnectNeeded.
        DrainSocketEvents();
        DisconnectStep();
        if (!ApplyPendingSubscription()) {
            return;
        }
        DrainSocketEvents();
        DisconnectStep();
        transport->ProcessMessages();
        // Timed steps run after the messages, so a retry never goes out ahead of an answer already in.
        RunTimers();
        DrainSocketEvents();
        DisconnectStep();
        // Arms the timer thread for the next due step before sleeping again.
        ArmTimer();
    }
}

bool IbkrMarketDataClient::Implementation::ApplyPendingSubscription() {
    IbkrSessionRequest request;
    {
        std::lock_guard lock(stateMutex);
        if (stopRequested) {
            stopping = true;
            return false;
        }
        if (!pending) {
            return true;
        }
        // Symbols and generation are copied under the lock and the session starts outside it, so
        // the UI thread is never held while a session starts.
        request.symbols = symbols;
        request.generation = generation;
        pending = false;
    }
    StartSession(request, false);
    return true;
}

void IbkrMarketDataClient::Implementation::DisconnectStep() {
    if (!disconnectNeeded) {
        return;
    }
    // Deferred to the worker loop, so a disconnect asked for during event handling takes effect
    // between stages.
    transport->Disconnect();
    connected = false;
    disconnectNeeded = false;
}

void IbkrMarketDataClient::Implementation::ShutdownSession() {
    CancelAllRequests();
    transport->Disconnect();
    apiReady = false;
    connected = false;
}

void IbkrMarketDataClient::Implementation::MarkWorkerFinished() {
    std::lock_guard lock(stateMutex);
    workerFinished = true;
}

void IbkrMarketDataClient::Implementation::FailFromWorkerException(std::string_view text) {
    bool stopped = false;
    std::vector<std::string> copied;
    {
        std::lock_guard lock(stateMutex);
        workerFinished = true;
        stopped = stopRequested;
        copied = symbols;
    }
    if (!stopped) {
        // Nothing is published once a stop was asked for, since Stop publishes its own final
        // state.
        PublishStateWithQuotes(ConnectionStateError, MakePlaceholderQuotes(copied), std::string(text));
    }
}

void IbkrMarketDataClient::Implementation::OnError(std::int32_t id, std::int32_t code, std::string_view message) {
    try {
        // Copying the text can throw; a second try without text keeps the error code.
        QueueSocketEvent({IbkrSocketEventKind::Error, id, code, std::string(message)});
    } catch (...) {
        // No room for the text: the code alone still counts.
        QueueSocketEvent({IbkrSocketEventKind::Error, id, code, {}});
    }
}

void IbkrMarketDataClient::Implementation::OnConnectionClosed() {
    QueueSocketEvent({IbkrSocketEventKind::Closed, -1, 0, {}});
}

void IbkrMarketDataClient::Implementation::QueueSocketEvent(const IbkrSocketEvent& event) noexcept {
    try {
        std::lock_guard lock(eventMutex);
        socketEvents.push_back(event);
    } catch (...) {
        // A failed push is remembered and reported by the worker; the signal is still sent so the
        // worker wakes to see it.
        queueFailed.store(true);
    }
    transport->IssueSignal();
}

void IbkrMarketDataClient::Implementation::DrainSocketEvents() {
    // exchange clears the flag, so one failure is reported once.
    if (queueFailed.exchange(false)) {
        FailTransport("Queuing an IBKR socket event failed");
        disconnectNeeded = true;
    }
    // Loops until the queue is empty, since other threads may queue more while a batch is handled.
    for (;;) {
        drainedEvents.clear();
        {
            std::lock_guard lock(eventMutex);
            if (socketEvents.empty()) {
                return;
            }
            // Swapping keeps both buffers' capacity, so a steady stream of events allocates nothing.
            socketEvents.swap(drainedEvents);
        }
        for (const IbkrSocketEvent& event : drainedEvents) {
            HandleSocketEvent(event);
        }
    }
}

bool IbkrMarketDataClient::Implementation::SymbolSetUnchanged() {
    std::lock_guard lock(stateMutex);
    // A stop, any later SetSymbols call, or a different count means the session no longer matches;
    // otherwise symbols are compared in order.
    if (stopRequested || generation != sessionGeneration || symbols.size() != subscriptions.size()) {
        return false;
    }
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i] != subscriptions[i].symbol) {
            return false;
        }
    }
    return true;
}

std::vector<Quote> IbkrMarketDataClient::Implementation::MakePlaceholderQuotes(
    const std::vector<std::string>& symbolList) {
    std::vector<Quote> quotes;
    quotes.reserve(symbolList.size());
    // One empty quote per symbol, in the same order, duplicates included.
    for (const std::string& symbol : symbolList) {
        quotes.emplace_back(symbol);
    }
    return quotes;
}

}  // namespace vantora::broker
