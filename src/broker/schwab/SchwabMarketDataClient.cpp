// Index of this file
// - System clock, the symbol rule and the preparation of the saved session
// - The facade and the construction of its implementation
// - Worker loop, SetSymbols, Stop and TryGetSnapshot
// - The operation registry, the request sender and the streamer connection in the control block
// - Publishing
// - Retries after transient failures and reconnects of a dropped stream
// - Diagnostics
#include "broker/schwab/SchwabMarketDataClient.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "broker/BrokerTransport.h"
#include "broker/schwab/SchwabAuthorization.h"
#include "broker/schwab/SchwabClientImplementation.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

class SystemSchwabMarketDataClock final : public SchwabMarketDataClock {
public:
    // Whole seconds since the Unix epoch from the system clock; this clock always returns a value.
    std::optional<std::int64_t> Now() override {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

// Uppercase ASCII letters, digits, '-', '.', '/' and space; lowercase letters and every other byte
// are refused.
bool IsSymbolByte(char byte) noexcept {
    return byte == '-' || byte == '.' || byte == '/' || byte == ' ' || (byte >= '0' && byte <= '9') ||
           (byte >= 'A' && byte <= 'Z');
}

// Error maps to Error and NotConfigured to Warning; every other state logs as Info.
DiagnosticLevel StateLevel(ConnectionState state) {
    if (state == ConnectionStateError) {
        return DiagnosticLevel::Error;
    }
    return state == ConnectionStateNotConfigured ? DiagnosticLevel::Warning : DiagnosticLevel::Info;
}

}  // namespace

std::shared_ptr<SchwabMarketDataClock> MakeSystemSchwabMarketDataClock() {
    return std::make_shared<SystemSchwabMarketDataClock>();
}

bool IsValidSchwabSymbol(std::string_view symbol) noexcept {
    // Because the first byte is known not to be a space, at i == 0 the space test is false and
    // symbol[i - 1] is never read. For example, "BRK B" passes and "BRK  B" fails at its second
    // space.
    if (symbol.empty() || symbol.size() > 64 || symbol.front() == ' ' || symbol.back() == ' ') {
        return false;
    }
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        if (!IsSymbolByte(symbol[i]) || (symbol[i] == ' ' && symbol[i - 1] == ' ')) {
            return false;
        }
    }
    return true;
}

// Every entry must pass IsValidSchwabSymbol and appear only once, checked by comparing each entry
// with all earlier ones. An empty list is valid.
bool IsValidSchwabSymbolList(const std::vector<std::string>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!IsValidSchwabSymbol(list[i])) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (list[j] == list[i]) {
                return false;
            }
        }
    }
    return true;
}

// Moves a saved refresh token from session.tokens into the credentials, then decides whether the
// session can start. A held access token only needs to look like a bearer token with a positive
// expiry, and its expiry is not compared with the clock. Without one, the refresh token must still
// be usable now.
bool PrepareClientSession(SchwabClientSession& session, SchwabMarketDataClock& clock) {
    try {
        auto& credentials = session.credentials;
        auto& tokens = session.tokens;
        // The move happens before validation, so a later false return still leaves the token moved
        // into the credentials and cleared from tokens.
        if (!tokens.refreshToken.empty()) {
            // Two different refresh tokens conflict and the session is refused; an identical one
            // is simply adopted.
            if (!credentials.refreshToken.empty() && credentials.refreshToken.view() != tokens.refreshToken.view()) {
                return false;
            }
            // A present token needs a positive expiry, which keeps the credentials' rule that an
            // expiry of 0 means no token.
            if (tokens.refreshExpiry < 1) {
                return false;
            }
            if (credentials.refreshToken.empty()) {
                credentials.refreshToken.assign(tokens.refreshToken.view());
            }
            credentials.refreshExpiry = tokens.refreshExpiry;
            // The refresh token is left in the credentials only, zeroed out of tokens.
            tokens.refreshToken.Reset();
            tokens.refreshExpiry = 0;
        }
        if (!ValidateSchwabCredentials(credentials)) {
            return false;
        }
        if (!tokens.accessToken.empty()) {
            return IsUsableBearerToken(tokens.accessToken.view()) && tokens.accessExpiry >= 1;
        }
        const auto now = clock.Now();
        // An access expiry without an access token, an empty clock reading or a negative time all
        // refuse the session.
        return tokens.accessExpiry == 0 && now && *now >= 0 && HasUsableRefreshToken(credentials, *now);
    } catch (...) {
        return false;
    }
}

// The facade forwards every call to Implementation, whose construction also starts the worker
// thread.
SchwabMarketDataClient::SchwabMarketDataClient(std::unique_ptr<SchwabClientSession> session,
                                               std::shared_ptr<SchwabCredentialPersistence> persistence,
                                               std::shared_ptr<diagnostics::Sink> sink,
                                               SchwabMarketDataClientDependencies dependencies)
    : implementation_(std::make_unique<Implementation>(std::move(session), std::move(persistence), std::move(sink),
                                                       std::move(dependencies))) {}

SchwabMarketDataClient::~SchwabMarketDataClient() = default;

void SchwabMarketDataClient::SetSymbols(std::vector<std::string> symbols) {
    implementation_->SetSymbols(std::move(symbols));
}

void SchwabMarketDataClient::Stop() {
    implementation_->Stop();
}

bool SchwabMarketDataClient::TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) {
    return implementation_->TryGetSnapshot(knownVersion, snapshot);
}

namespace {

// Throws when transport, clock or sockets is missing. Otherwise it returns true so that it can
// lead the && chain that computes configured, which ensures dependencies.clock is non-null before
// PrepareClientSession dereferences it.
bool CheckDependencies(const SchwabMarketDataClientDependencies& dependencies) {
    if (!dependencies.transport || !dependencies.clock || !dependencies.sockets) {
        throw std::invalid_argument("Schwab market data dependencies are incomplete");
    }
    return true;
}

}  // namespace

// configured is false for a null session or one that PrepareClientSession refuses, while missing
// dependencies make the constructor throw. A missing credential saver is replaced by a default
// SchwabCredentialSaver, and both back-off members start from dependencies.backoff.
SchwabMarketDataClient::Implementation::Implementation(std::unique_ptr<SchwabClientSession> sessionIn,
                                                       std::shared_ptr<SchwabCredentialPersistence> persistenceIn,
                                                       std::shared_ptr<diagnostics::Sink> sinkIn,
                                                       SchwabMarketDataClientDependencies dependenciesIn)
    : session(std::move(sessionIn)),
      persistence(std::move(persistenceIn)),
      sink(std::move(sinkIn)),
      dependencies(std::move(dependenciesIn)),
      configured(CheckDependencies(dependencies) && session && PrepareClientSession(*session, *dependencies.clock)),
      saver(dependencies.credentialSaver ? dependencies.credentialSaver : std::make_shared<SchwabCredentialSaver>()),
      credentialSaveBackoff(dependencies.backoff),
      backoff(dependencies.backoff) {
    snapshot.state = configured ? ConnectionStateDisconnected : ConnectionStateNotConfigured;
    // Starting at version 1 means a caller that passes 0 receives the initial snapshot on its
    // first TryGetSnapshot.
    snapshot.version = 1;
    // Started last, after every member RunWorker reads has been set.
    worker = std::thread([this] { RunWorker(); });
}

// The explicit join covers a Stop that ran on the worker thread itself, which returns without
// joining; a later Stop call returns early.
SchwabMarketDataClient::Implementation::~Implementation() {
    Stop();
    if (worker.joinable()) {
        worker.join();
    }
}

// Sleeps until a stop or a pending request arrives and waits out any retry back-off. It then
// copies the list and generation under the lock and runs the subscription without the lock. An
// exception becomes a failure published for that request's generation.
void SchwabMarketDataClient::Implementation::RunWorker() {
    for (;;) {
        SubscriptionRequest request;
        {
            std::unique_lock lock(stateMutex);
            workerWake.wait(lock, [this] { return stopRequested || requestPending; });
            // A retry waits its back-off first; a new list or a stop clears the wait.
            while (!stopRequested && retryAt && SteadyClock::now() < *retryAt) {
                // Returns on a notify or at the deadline; the loop then re-tests, because
                // SetSymbols and Stop both reset retryAt and notify.
                workerWake.wait_until(lock, *retryAt);
            }
            if (stopRequested) {
                return;
            }
            retryAt.reset();
            // Taken when, during a retry wait, SetSymbols cleared requestPending, for example with
            // an empty or invalid list.
            if (!requestPending) {
                continue;
            }
            // RunSubscription works on this copy, so a later SetSymbols only changes generation,
            // which in-flight operations compare against request.generation.
            request.symbols = symbols;
            request.generation = generation;
            requestPending = false;
        }
        try {
            RunSubscription(request);
        } catch (...) {
            FailSubscription(request, "The Schwab market data worker failed");
        }
    }
}

// Each call bumps the generation so that all work of the old list stops matching, and it detaches
// that work. Only a configured, non-empty, valid list with a live worker becomes pending. Every
// other case publishes its state directly, without the worker.
void SchwabMarketDataClient::Implementation::SetSymbols(std::vector<std::string> newSymbols) {
    // Built before newSymbols is moved into the member list.
    std::vector<Quote> placeholders = MakePlaceholderQuotes(newSymbols);
    DetachedWork detached;
    bool valid = false;
    bool empty = false;
    bool finished = false;
    {
        std::lock_guard lock(stateMutex);
        // After a stop the list is left alone and nothing is published.
        if (stopRequested) {
            return;
        }
        symbols = std::move(newSymbols);
        ++generation;
        valid = IsValidSchwabSymbolList(symbols);
        empty = symbols.empty();
        finished = workerFinished;
        requestPending = configured && !empty && valid && !finished;
        retryAt.reset();
        // A new list starts the back-off afresh, and the pending retry wait is dropped.
        backoff.Reset();
        // Detached under the lock but ended after it, so cancellation callbacks and socket closes
        // run without stateMutex held.
        detached = DetachWorkLocked();
    }
    EndWork(detached);
    if (!configured) {
        PublishState(ConnectionStateNotConfigured, std::move(placeholders), {});
    } else if (empty) {
        PublishState(ConnectionStateDisconnected, {}, {});
    } else if (!valid) {
        PublishState(ConnectionStateError, std::move(placeholders), "The Schwab ticker symbol is invalid");
    } else if (finished) {
        PublishState(ConnectionStateError, std::move(placeholders),
                     "Initializing the Schwab market data worker failed");
    } else {
        workerWake.notify_all();
    }
}

// Only the first call acts. It raises stopRequested and bumps the generation so that every later
// PublishStateIfCurrent of the worker is dropped. It then ends the detached work, wakes the worker
// so it returns, and joins it unless called on the worker thread.
void SchwabMarketDataClient::Implementation::Stop() {
    DetachedWork detached;
    {
        std::lock_guard lock(stateMutex);
        if (stopRequested) {
            return;
        }
        stopRequested = true;
        requestPending = false;
        ++generation;
        retryAt.reset();
        detached = DetachWorkLocked();
    }
    EndWork(detached);
    workerWake.notify_all();
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
        worker.join();
    }
    // Published unconditionally, after the join when Stop runs on another thread.
    PublishState(ConnectionStateDisconnected, {}, {});
}

bool SchwabMarketDataClient::Implementation::TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& out) {
    std::lock_guard lock(snapshotMutex);
    // A caller that already holds this version gets false and an untouched out.
    if (knownVersion == snapshot.version) {
        return false;
    }
    out.state = snapshot.state;
    out.quotes = snapshot.quotes;
    out.retryAt = snapshot.retryAt;
    out.message = snapshot.message;
    out.version = snapshot.version;
    return true;
}

// The token is a generation; it is current until the next SetSymbols or Stop.
bool SchwabMarketDataClient::Implementation::IsOperationCurrent(std::uint64_t token) {
    std::lock_guard lock(stateMutex);
    return !stopRequested && token == generation;
}

// Keeps the operation in the single activeOperation slot, where DetachWorkLocked can find and
// cancel it. A stale token is refused, so a finished generation cannot install work.
bool SchwabMarketDataClient::Implementation::RegisterActiveOperation(std::uint64_t token,
                                                                     std::shared_ptr<transport::AsyncInfo> info) {
    std::lock_guard lock(stateMutex);
    if (stopRequested || token != generation) {
        return false;
    }
    activeOperation = std::move(info);
    return true;
}

void SchwabMarketDataClient::Implementation::UnregisterActiveOperation(
    const std::shared_ptr<transport::AsyncInfo>& info) {
    std::lock_guard lock(stateMutex);
    // Cleared only when still the same operation, so an operation that was detached or replaced is
    // left as it is.
    if (activeOperation == info) {
        activeOperation.reset();
    }
}

SchwabHttpSendResult SchwabMarketDataClient::Implementation::SendRequest(std::uint64_t token,
                                                                         const SchwabHttpRequest& request,
                                                                         SchwabHttpResponse& response,
                                                                         std::string& error) {
    // References to the control-block fields that SendSchwabRequest reads and writes only under
    // stateMutex.
    const SchwabRequestControl control{stateMutex, stopRequested, generation, currentHttpCancellation};
    return SendSchwabRequest(control, *dependencies.transport, token, request, response, error);
}

// The same generation gate as RegisterActiveOperation, applied to the stream's socket and inbox.
bool SchwabMarketDataClient::Implementation::AdoptConnection(std::uint64_t token,
                                                             const std::shared_ptr<transport::MessageWebSocket>& socket,
                                                             const std::shared_ptr<transport::SocketInbox>& inbox) {
    std::lock_guard lock(stateMutex);
    if (stopRequested || token != generation) {
        return false;
    }
    activeSocket = socket;
    activeInbox = inbox;
    return true;
}

// Each handle is cleared independently, and only if it is still the one given.
void SchwabMarketDataClient::Implementation::ReleaseConnection(
    const std::shared_ptr<transport::MessageWebSocket>& socket, const std::shared_ptr<transport::SocketInbox>& inbox) {
    std::lock_guard lock(stateMutex);
    if (activeSocket == socket) {
        activeSocket.reset();
    }
    if (activeInbox == inbox) {
        activeInbox.reset();
    }
}

// All four handles are taken and nulls left behind, so each piece of work is ended only by the
// caller that detached it.
SchwabMarketDataClient::Implementation::DetachedWork SchwabMarketDataClient::Implementation::DetachWorkLocked() {
    return {std::exchange(currentHttpCancellation, nullptr), std::exchange(activeOperation, nullptr),
            std::exchange(activeSocket, nullptr), std::exchange(activeInbox, nullptr)};
}

// Only the inbox and HTTP handles are null-checked here; the operation and socket are passed to
// the transport helpers as they are.
void SchwabMarketDataClient::Implementation::EndWork(const DetachedWork& work) {
    if (work.inbox) {
        work.inbox->Stop();
    }
    if (work.http) {
        work.http->Cancel();
    }
    transport::CancelOperation(work.operation);
    transport::CloseSocket(work.socket);
}

// One Quote per symbol, built from the symbol alone, in list order.
std::vector<Quote> SchwabMarketDataClient::Implementation::MakePlaceholderQuotes(const std::vector<std::string>& list) {
    std::vector<Quote> rows;
    rows.reserve(list.size());
    for (const auto& symbol : list) {
        rows.emplace_back(symbol);
    }
    return rows;
}

// Not gated by generation. The log entry uses the first row's symbol, and logging and the
// published callback run after snapshotMutex is released.
void SchwabMarketDataClient::Implementation::PublishState(ConnectionState state, std::vector<Quote> rows,
                                                          std::string message) {
    const std::string symbol = rows.empty() ? std::string() : rows.front().symbol;
    bool log = false;
    {
        std::lock_guard lock(snapshotMutex);
        log = StoreSnapshotLocked(state, std::move(rows), message);
    }
    AnnouncePublished(log, state, symbol, message);
}

void SchwabMarketDataClient::Implementation::PublishStateIfCurrent(std::uint64_t token, ConnectionState state,
                                                                   std::vector<Quote> rows, std::string message,
                                                                   std::optional<SteadyClock::time_point> retryAt) {
    const std::string symbol = rows.empty() ? std::string() : rows.front().symbol;
    bool log = false;
    {
        // stateMutex is taken before snapshotMutex; TryGetSnapshot takes only snapshotMutex.
        std::lock_guard control(stateMutex);
        if (stopRequested || token != generation) {
            return;
        }
        std::lock_guard lock(snapshotMutex);
        log = StoreSnapshotLocked(state, std::move(rows), message, retryAt);
    }
    AnnouncePublished(log, state, symbol, message);
}

// The published callback runs on every publish, including those that are not logged.
void SchwabMarketDataClient::Implementation::AnnouncePublished(bool log, ConnectionState state,
                                                               const std::string& symbol, const std::string& message) {
    if (log) {
        LogSchwabEvent(StateLevel(state), ConnectionStateKey(state), symbol, message);
    }
    if (dependencies.published) {
        dependencies.published();
    }
}

bool SchwabMarketDataClient::Implementation::StoreSnapshotLocked(ConnectionState state, std::vector<Quote> rows,
                                                                 const std::string& message,
                                                                 std::optional<SteadyClock::time_point> retryAt) {
    // A note that rides along with every live publish is logged once, when it appears.
    const bool log =
        state != snapshot.state || (!message.empty() && (message != snapshot.message || state != ConnectionStateLive));
    snapshot.state = state;
    snapshot.quotes = std::move(rows);
    snapshot.message = message;
    snapshot.retryAt = retryAt;
    // Every store bumps the version, so every publish is seen by TryGetSnapshot callers.
    ++snapshot.version;
    return log;
}

void SchwabMarketDataClient::Implementation::PublishSignInRequired(const SubscriptionRequest& request,
                                                                   std::vector<Quote> rows, std::string text) {
    if (text.empty()) {
        text = "Charles Schwab sign-in is required";
    }
    // Sign-in trouble is shown as NotConfigured, not Error, and only for the current generation.
    PublishStateIfCurrent(request.generation, ConnectionStateNotConfigured, std::move(rows), std::move(text));
}

void SchwabMarketDataClient::Implementation::PublishFailure(const SubscriptionRequest& request, std::vector<Quote> rows,
                                                            std::string text) {
    if (text.empty()) {
        text = "The Schwab market data operation failed";
    }
    PublishStateIfCurrent(request.generation, ConnectionStateError, std::move(rows), std::move(text));
}

void SchwabMarketDataClient::Implementation::FailSubscription(const SubscriptionRequest& request, std::string text) {
    // Placeholder rows are rebuilt from the request's symbols, so no stale prices are shown.
    PublishFailure(request, MakePlaceholderQuotes(request.symbols), std::move(text));
}

void SchwabMarketDataClient::Implementation::EndWithFailure(const SubscriptionRequest& request, std::vector<Quote> rows,
                                                            SchwabFailure failure) {
    // A failure of an old generation or after a stop publishes nothing.
    if (!IsOperationCurrent(request.generation)) {
        return;
    }
    // A transient failure that cannot be scheduled because the list changed is still published,
    // but PublishStateIfCurrent then drops it for the old generation.
    if (failure.transient && ScheduleRetry(request, rows, failure)) {
        return;
    }
    PublishFailure(request, std::move(rows), std::move(failure.text));
}

bool SchwabMarketDataClient::Implementation::ScheduleRetry(const SubscriptionRequest& request, std::vector<Quote> rows,
                                                           const SchwabFailure& failure) {
    std::chrono::milliseconds delay{};
    SteadyClock::time_point nextTry;
    {
        std::lock_guard lock(stateMutex);
        // The retry must still be for the same generation and the same list; otherwise the caller
        // publishes the failure.
        if (stopRequested || generation != request.generation || symbols != request.symbols) {
            return false;
        }
        const auto now = SteadyClock::now();
        // The back-off chooses the delay, given the server's Retry-After when there is one.
        // Setting retryAt with requestPending makes RunWorker rerun the request after the wait.
        delay = backoff.NextDelay(now, failure.serverDelay);
        nextTry = now + delay;
        retryAt = nextTry;
        requestPending = true;
    }
    // Saves the rows on display so that the next run can carry them over.
    KeepShownRows(request, rows);
    LogSchwabEvent(DiagnosticLevel::Warning, "automatic_retry_scheduled",
                   request.symbols.empty() ? std::string_view() : std::string_view(request.symbols.front()),
                   failure.text + " (retry in " + std::to_string(delay.count()) + " ms)");
    // Shown as Connecting with the retry time, falling back to a generic text when the failure has
    // none.
    PublishStateIfCurrent(request.generation, ConnectionStateConnecting, std::move(rows),
                          failure.text.empty() ? std::string("The Schwab market data operation failed") : failure.text,
                          nextTry);
    workerWake.notify_all();
    return true;
}

bool SchwabMarketDataClient::Implementation::ScheduleAutomaticReconnect(const SubscriptionRequest& request,
                                                                        const std::string& reason,
                                                                        std::vector<Quote> rows) {
    SteadyClock::time_point nextTry;
    {
        std::lock_guard lock(stateMutex);
        if (stopRequested || generation != request.generation || symbols != request.symbols) {
            return false;
        }
        const auto now = SteadyClock::now();
        // A reconnect takes the back-off's delay with no server delay.
        nextTry = now + backoff.NextDelay(now);
        retryAt = nextTry;
        requestPending = true;
    }
    KeepShownRows(request, rows);
    LogSchwabEvent(DiagnosticLevel::Warning, "automatic_reconnect_scheduled",
                   request.symbols.empty() ? std::string_view() : std::string_view(request.symbols.front()), reason);
    PublishStateIfCurrent(request.generation, ConnectionStateConnecting, std::move(rows),
                          "Reconnecting to Charles Schwab after a stream interruption", nextTry);
    workerWake.notify_all();
    return true;
}

// The previous rows are always dropped; new ones are saved only when shownDay is set, tagged with
// this generation and that day.
void SchwabMarketDataClient::Implementation::KeepShownRows(const SubscriptionRequest& request,
                                                           const std::vector<Quote>& rows) {
    carried.clear();
    if (!shownDay) {
        return;
    }
    carriedGeneration = request.generation;
    carried.reserve(rows.size());
    for (const Quote& row : rows) {
        carried.push_back({row, *shownDay});
    }
}

// Always empties carried. It returns one empty entry per symbol unless shownDay is set, the
// generation matches and the counts agree. For example, three symbols with two kept rows yield
// three empty entries.
std::vector<std::optional<Quote>> SchwabMarketDataClient::Implementation::TakeCarriedRows(
    const SubscriptionRequest& request) {
    std::vector<CarriedQuote> kept = std::exchange(carried, {});
    std::vector<std::optional<Quote>> rows(request.symbols.size());
    if (!shownDay || carriedGeneration != request.generation || kept.size() != rows.size()) {
        return rows;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows pair by index with the request's symbols, which ScheduleRetry and
        // ScheduleAutomaticReconnect kept unchanged.
        rows[i] = CarryInto(std::move(kept[i]), request.symbols[i], *shownDay);
    }
    return rows;
}

// Reports live data to the back-off only for the current generation.
void SchwabMarketDataClient::Implementation::MarkLive(std::uint64_t token) {
    std::lock_guard lock(stateMutex);
    if (!stopRequested && token == generation) {
        backoff.MarkLive(SteadyClock::now());
    }
}

void SchwabMarketDataClient::Implementation::LogSchwabEvent(DiagnosticLevel level, std::string_view stage,
                                                            std::string_view symbol, std::string_view message) {
    // Without a sink nothing is logged; otherwise each entry carries the fixed component and feed
    // names.
    if (!sink) {
        return;
    }
    diagnostics::DiagnosticEntry entry;
    entry.level = level;
    entry.component = "schwab";
    entry.stage = stage;
    entry.feed = "level-one+chart";
    entry.symbol = symbol;
    entry.message = message;
    sink->Write(entry);
}

}  // namespace vantora::broker
