/*
 * Runs the Alpaca market data client: the public class forwards to Implementation, which owns a
 * worker thread, a control block guarded by controlMutex and a published snapshot guarded by
 * snapshotMutex. SetSymbols and Stop raise the generation, detach and end any open connection and
 * wake the worker, which copies the pending list and generation and runs one subscription session
 * at a time, first waiting out any scheduled reconnect. Session results are published only while
 * their generation is current, and readers poll TryGetSnapshot with the last version they saw.
 * Where both mutexes are held, controlMutex is taken first.
 */
#include "broker/alpaca/AlpacaMarketDataClient.h"

#include <algorithm>
#include <utility>

#include "broker/BrokerTransport.h"
#include "broker/alpaca/AlpacaClientImplementation.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

struct StateLogText {
    std::string_view stage;
    DiagnosticLevel level;
    std::string_view defaultMessage;
};

// Any state not listed, the error state included, logs at Error level under the stage "error".
StateLogText StateLog(ConnectionState state) {
    switch (state) {
    case ConnectionStateNotConfigured:
        return {"not_configured", DiagnosticLevel::Warning, "credentials are not configured"};
    case ConnectionStateDisconnected:
        return {"disconnected", DiagnosticLevel::Info, "connection stopped"};
    case ConnectionStateConnecting:
        return {"connecting", DiagnosticLevel::Info, "connection started"};
    case ConnectionStateLive:
        return {"live", DiagnosticLevel::Info, "market data is live"};
    default:
        return {"error", DiagnosticLevel::Error, "market data operation failed"};
    }
}

}  // namespace

AlpacaMarketDataClient::AlpacaMarketDataClient(std::shared_ptr<const AlpacaCredentials> credentials,
                                               std::shared_ptr<diagnostics::Sink> sink,
                                               AlpacaClientDependencies dependencies)
    : implementation_(
          std::make_unique<Implementation>(std::move(credentials), std::move(sink), std::move(dependencies))) {}

AlpacaMarketDataClient::~AlpacaMarketDataClient() = default;

void AlpacaMarketDataClient::SetSymbols(std::vector<std::string> symbols) {
    implementation_->SetSymbols(std::move(symbols));
}

void AlpacaMarketDataClient::Stop() {
    implementation_->Stop();
}

bool AlpacaMarketDataClient::TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) {
    return implementation_->TryGetSnapshot(knownVersion, snapshot);
}

AlpacaMarketDataClient::Implementation::Implementation(std::shared_ptr<const AlpacaCredentials> credentialsIn,
                                                       std::shared_ptr<diagnostics::Sink> sinkIn,
                                                       AlpacaClientDependencies dependenciesIn)
    : credentials(std::move(credentialsIn)),
      sink(std::move(sinkIn)),
      dependencies(std::move(dependenciesIn)),
      configured(credentials && credentials->IsValid()),
      backoff(dependencies.reconnect) {
    // Without valid credentials the first snapshot already shows not configured; the worker still
    // starts, but SetSymbols never sets pending for it.
    publishedState = configured ? ConnectionStateDisconnected : ConnectionStateNotConfigured;
    worker = std::thread([this] { RunWorker(); });
}

AlpacaMarketDataClient::Implementation::~Implementation() {
    Stop();
}

void AlpacaMarketDataClient::Implementation::RunWorker() {
    for (;;) {
        SubscriptionRequest request;
        {
            std::unique_lock lock(controlMutex);
            // Sleeps until a list is pending or a stop is requested.
            wake.wait(lock, [this] { return stopping || pending; });
            // An automatic reconnect waits first; a new list or a stop clears the wait.
            while (!stopping && reconnectAt && Clock::now() < *reconnectAt) {
                wake.wait_until(lock, *reconnectAt);
            }
            if (stopping) {
                return;
            }
            // pending is checked again after the reconnect wait, because a SetSymbols during the
            // wait may have cleared it (an empty list), in which case the loop goes back to sleep.
            reconnectAt.reset();
            if (!pending) {
                continue;
            }
            // The list and generation are copied under the lock; a later SetSymbols raises the
            // generation and so makes this request outdated, which the session's publications and
            // registrations then refuse.
            request.symbols = symbols;
            request.generation = generation;
            pending = false;
        }
        try {
            RunSubscription(request);
        } catch (...) {
            PublishPlaceholderFailure(request, "The Alpaca market data worker failed");
        }
    }
}

void AlpacaMarketDataClient::Implementation::SetSymbols(std::vector<std::string> newSymbols) {
    DetachedConnection detached;
    std::vector<Quote> placeholders;
    bool empty = false;
    {
        std::lock_guard lock(controlMutex);
        if (stopping) {
            return;
        }
        // Every call raises the generation, even with an identical list, so all requests,
        // operations and publications of the previous list become outdated; a scheduled reconnect
        // and the back-off are reset too.
        symbols = std::move(newSymbols);
        ++generation;
        empty = symbols.empty();
        pending = configured && !empty;
        reconnectAt.reset();
        backoff.Reset();
        placeholders = MakePlaceholderQuotes(symbols);
        // The old connection is taken out under the lock but ended after it is released.
        detached = DetachConnectionLocked();
    }
    EndConnection(detached);
    LogStreamEvent(DiagnosticLevel::Info, "subscription_requested", {}, {});
    // Not configured shows the placeholders at once and an empty list shows disconnected with no
    // quotes; otherwise only the worker is woken, and the session publishes.
    if (!configured) {
        PublishState(ConnectionStateNotConfigured, std::move(placeholders), {});
    } else if (empty) {
        PublishState(ConnectionStateDisconnected, {}, {});
    } else {
        wake.notify_all();
    }
}

void AlpacaMarketDataClient::Implementation::Stop() {
    DetachedConnection detached;
    {
        std::lock_guard lock(controlMutex);
        // A second Stop returns here, so the worker is joined and the final state published only
        // once.
        if (stopping) {
            return;
        }
        pending = false;
        stopping = true;
        // Raising the generation makes every in-flight session call and publication outdated.
        ++generation;
        detached = DetachConnectionLocked();
    }
    EndConnection(detached);
    wake.notify_all();
    // Joining from the worker thread itself would throw, so that join is skipped.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
        worker.join();
    }
    // The worker has been joined, and PublishStateIfCurrent refuses once stopping is set, so no
    // session publication can follow this one.
    PublishState(ConnectionStateDisconnected, {}, {});
}

bool AlpacaMarketDataClient::Implementation::TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) {
    std::lock_guard lock(snapshotMutex);
    // A caller already holding the current version gets false and nothing is copied; versions
    // start at 1, so a caller passing 0 always gets the first snapshot.
    if (publishedVersion == knownVersion) {
        return false;
    }
    snapshot.state = publishedState;
    snapshot.quotes = publishedQuotes;
    snapshot.message = publishedMessage;
    snapshot.version = publishedVersion;
    snapshot.retryAt = publishedRetryAt;
    return true;
}

bool AlpacaMarketDataClient::Implementation::IsOperationCurrent(std::uint64_t token) {
    std::lock_guard lock(controlMutex);
    // Tokens are generation numbers, so only operations of the latest list while running count as
    // current.
    return !stopping && token == generation;
}

bool AlpacaMarketDataClient::Implementation::RegisterActiveOperation(std::uint64_t token,
                                                                     std::shared_ptr<transport::AsyncInfo> info) {
    std::lock_guard lock(controlMutex);
    if (stopping || token != generation) {
        return false;
    }
    activeOperation = std::move(info);
    return true;
}

void AlpacaMarketDataClient::Implementation::UnregisterActiveOperation(
    const std::shared_ptr<transport::AsyncInfo>& info) {
    std::lock_guard lock(controlMutex);
    // Compared by pointer, so an outdated operation unregistering cannot clear a newer one.
    if (activeOperation == info) {
        activeOperation.reset();
    }
}

bool AlpacaMarketDataClient::Implementation::AdoptConnection(
    std::uint64_t token, const std::shared_ptr<transport::MessageWebSocket>& newSocket,
    const std::shared_ptr<transport::SocketInbox>& newInbox) {
    std::lock_guard lock(controlMutex);
    if (stopping || token != generation) {
        return false;
    }
    socket = newSocket;
    inbox = newInbox;
    return true;
}

void AlpacaMarketDataClient::Implementation::ReleaseConnection(
    const std::shared_ptr<transport::MessageWebSocket>& oldSocket,
    const std::shared_ptr<transport::SocketInbox>& oldInbox) {
    std::lock_guard lock(controlMutex);
    // Each is cleared only while it is still the one being released, so a newer session's socket
    // or inbox stays.
    if (socket == oldSocket) {
        socket.reset();
    }
    if (inbox == oldInbox) {
        inbox.reset();
    }
}

AlpacaMarketDataClient::Implementation::DetachedConnection
AlpacaMarketDataClient::Implementation::DetachConnectionLocked() {
    // Leaves all three members empty; the caller ends them outside the lock.
    return {std::exchange(activeOperation, nullptr), std::exchange(socket, nullptr), std::exchange(inbox, nullptr)};
}

void AlpacaMarketDataClient::Implementation::EndConnection(const DetachedConnection& connection) {
    // The inbox is stopped first, then the operation cancelled and the socket closed; each may be
    // empty.
    if (connection.inbox) {
        connection.inbox->Stop();
    }
    transport::CancelOperation(connection.operation);
    transport::CloseSocket(connection.socket);
}

void AlpacaMarketDataClient::Implementation::MarkLive(std::uint64_t token) {
    std::lock_guard lock(controlMutex);
    if (!stopping && token == generation) {
        // Only the current session moves the back-off's live time.
        backoff.MarkLive(BackoffNow());
    }
}

AlpacaMarketDataClient::Implementation::Clock::time_point AlpacaMarketDataClient::Implementation::BackoffNow() const {
    // The injected clock, when given, drives the back-off and the shown retry times; otherwise the
    // steady clock.
    return dependencies.now ? dependencies.now() : Clock::now();
}

std::vector<Quote> AlpacaMarketDataClient::Implementation::MakePlaceholderQuotes(
    const std::vector<std::string>& symbolList) {
    std::vector<Quote> quotes;
    quotes.reserve(symbolList.size());
    for (const auto& symbol : symbolList) {
        quotes.emplace_back(symbol);
    }
    return quotes;
}

void AlpacaMarketDataClient::Implementation::PublishState(ConnectionState state, std::vector<Quote> quotes,
                                                          std::string message) {
    // The Publication takes its log symbol from the first quote before the quotes are moved into
    // the snapshot.
    Publication publication(state, std::move(quotes), std::move(message));
    {
        std::lock_guard lock(snapshotMutex);
        StorePublicationLocked(publication);
    }
    LogPublication(publication);
    if (dependencies.published) {
        dependencies.published();
    }
}

// Unlike PublishState, the generation check and the store happen under one hold of controlMutex,
// so a SetSymbols or Stop cannot come between them.
void AlpacaMarketDataClient::Implementation::PublishStateIfCurrent(std::uint64_t token, ConnectionState state,
                                                                   std::vector<Quote> quotes, std::string message,
                                                                   std::optional<Clock::time_point> retryAt) {
    Publication publication(state, std::move(quotes), std::move(message), retryAt);
    {
        std::lock_guard control(controlMutex);
        if (stopping || token != generation) {
            return;
        }
        std::lock_guard lock(snapshotMutex);
        StorePublicationLocked(publication);
    }
    LogPublication(publication);
    if (dependencies.published) {
        dependencies.published();
    }
}

void AlpacaMarketDataClient::Implementation::StorePublicationLocked(Publication& publication) {
    // A repeated state with an empty message is stored and versioned but not logged; a change of
    // state or any message is logged.
    publication.log = publication.state != publishedState || !publication.message.empty();
    publishedState = publication.state;
    // The quotes are moved out, so the Publication keeps only its symbol for logging.
    publishedQuotes = std::move(publication.quotes);
    publishedMessage = publication.message;
    publishedRetryAt = publication.retryAt;
    ++publishedVersion;
}

void AlpacaMarketDataClient::Implementation::LogPublication(const Publication& publication) {
    if (publication.log) {
        LogConnectionState(publication.state, publication.symbol, publication.message);
    }
}

void AlpacaMarketDataClient::Implementation::PublishFailure(const SubscriptionRequest& request,
                                                            std::vector<Quote> quotes, std::string message) {
    if (message.empty()) {
        message = "The Alpaca market data operation failed";
    }
    PublishStateIfCurrent(request.generation, ConnectionStateError, std::move(quotes), std::move(message));
}

void AlpacaMarketDataClient::Implementation::PublishPlaceholderFailure(const SubscriptionRequest& request,
                                                                       std::string message) {
    PublishFailure(request, MakePlaceholderQuotes(request.symbols), std::move(message));
}

std::optional<AlpacaMarketDataClient::Implementation::Clock::time_point>
AlpacaMarketDataClient::Implementation::ScheduleNextAttemptLocked(
    const SubscriptionRequest& request, std::optional<std::chrono::milliseconds> serverDelay) {
    // The time is set only for the request that is still current and still names the same list.
    if (stopping || generation != request.generation || symbols != request.symbols) {
        return std::nullopt;
    }
    // The promised retry time is dated by the same reading of the client's clock the wait was drawn at; the
    // wait itself runs on the steady clock.
    const Clock::time_point now = BackoffNow();
    // The server's delay, when given, is passed to the back-off alongside the time.
    const std::chrono::milliseconds wait = backoff.NextDelay(now, serverDelay);
    reconnectAt = Clock::now() + wait;
    // pending lets the worker, once reconnectAt has passed, start a new session for the same list.
    pending = true;
    // The shown time is on the injected clock: with now at T and a 2000 ms wait, the snapshot
    // shows T plus 2 s while the worker waits on the steady clock.
    return now + wait;
}

bool AlpacaMarketDataClient::Implementation::ScheduleAutomaticReconnect(const SubscriptionRequest& request,
                                                                        const std::string& interruption,
                                                                        std::vector<Quote> lastQuotes) {
    std::optional<Clock::time_point> retryAt;
    {
        std::lock_guard lock(controlMutex);
        // A stream interruption passes no server delay, so the back-off alone decides the wait.
        retryAt = ScheduleNextAttemptLocked(request, std::nullopt);
        if (!retryAt) {
            return false;
        }
    }
    // Logging and publishing happen after the control lock is released; the publish checks the
    // generation again and may still be refused.
    LogStreamEvent(DiagnosticLevel::Warning, "automatic_reconnect_scheduled", {}, interruption);
    PublishStateIfCurrent(request.generation, ConnectionStateConnecting, std::move(lastQuotes),
                          "Reconnecting to Alpaca after a stream interruption", retryAt);
    wake.notify_all();
    return true;
}

void AlpacaMarketDataClient::Implementation::ScheduleRetry(const SubscriptionRequest& request,
                                                           std::vector<Quote> quotes, std::string message,
                                                           std::optional<std::chrono::milliseconds> serverDelay) {
    std::optional<Clock::time_point> retryAt;
    {
        std::lock_guard lock(controlMutex);
        retryAt = ScheduleNextAttemptLocked(request, serverDelay);
        if (!retryAt) {
            return;
        }
    }
    if (message.empty()) {
        message = "The Alpaca market data operation failed";
    }
    LogStreamEvent(DiagnosticLevel::Warning, "automatic_reconnect_scheduled", {}, message);
    PublishStateIfCurrent(request.generation, ConnectionStateConnecting, std::move(quotes), std::move(message),
                          retryAt);
    wake.notify_all();
}

void AlpacaMarketDataClient::Implementation::LogConnectionState(ConnectionState state, std::string_view symbol,
                                                                std::string_view message) {
    const StateLogText text = StateLog(state);
    // An empty message falls back to the state's default text.
    LogStreamEvent(text.level, text.stage, symbol, message.empty() ? text.defaultMessage : message);
}

void AlpacaMarketDataClient::Implementation::LogStreamEvent(DiagnosticLevel level, std::string_view stage,
                                                            std::string_view symbol, std::string_view message) {
    // With no sink, every log call is a no-op.
    if (!sink) {
        return;
    }
    diagnostics::DiagnosticEntry entry;
    entry.level = level;
    entry.component = "alpaca";
    entry.stage = stage;
    // Without credentials the feed field is left empty.
    entry.feed = credentials ? AlpacaCredentials::FeedName(credentials->feed) : std::string_view();
    entry.symbol = symbol;
    entry.message = message;
    sink->Write(entry);
}

}  // namespace vantora::broker
