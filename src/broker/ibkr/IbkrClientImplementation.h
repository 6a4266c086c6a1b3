#pragma once

// The IBKR client's worker state. Sections:
//   records          subscription, socket event, session request
//   Implementation   control block (UI thread), worker state, publishing, timers

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "broker/CarriedQuote.h"
#include "broker/DailyHistory.h"
#include "broker/EasternTime.h"
#include "broker/ReconnectBackoff.h"
#include "broker/SessionMinuteRecord.h"
#include "broker/ibkr/IbkrMarketDataClient.h"
#include "broker/ibkr/IbkrTransportExtensions.h"

namespace vantora::broker {

struct IbkrDailySummary {
    std::optional<double> close;
    std::optional<double> high;
    std::optional<double> low;
};

enum class IbkrHistoryKind : std::uint8_t { Minute, Daily };

// The worker's record of one symbol of the running session.
struct IbkrSubscription {
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit IbkrSubscription(std::string symbolText)
        : symbol(symbolText), quote(symbolText), stagingQuote(symbolText) {}

    // That history came or failed: the symbol no longer waits for it.
    void StopAwaiting(IbkrHistoryKind kind) {
        if (awaitedKind == kind) {
            awaitedMessage.clear();
            awaitedKind.reset();
        }
    }

    std::string symbol;
    std::int32_t contractRequestId = -1;
    std::int32_t marketDataRequestId = -1;
    std::int32_t minuteRequestId = -1;
    std::int32_t dailyRequestId = -1;
    IbkrContract contract;
    std::vector<IbkrContract> candidates;
    Quote quote;
    NewYorkDate tradingDate{};
    NewYorkDate windowStart{};
    bool liveData = false;
    bool dailyComplete = false;
    bool minuteComplete = false;
    DailyHistorySummary dailyAccumulator;
    IbkrDailySummary dailySummary;
    SessionMinuteRecord minuteRecord;
    bool stagingActive = false;
    SessionMinuteRecord stagingRecord;
    Quote stagingQuote;

    // A failure of this symbol alone (unknown contract, no permission); the others stay live.
    std::string problem;
    // What is published for this symbol's failure, or for a history the gateway will not give.
    std::string problemMessage;
    // A history the gateway will not give (no data, no permission): the symbol stays live without the
    // fields that history feeds.
    bool minuteUnavailable = false;
    bool dailyUnavailable = false;
    // History requests waiting for one of the gateway's open-request slots, or for a paced retry.
    bool minuteQueued = false;
    bool dailyQueued = false;
    std::optional<TimePoint> minuteRetryAt;
    std::optional<TimePoint> dailyRetryAt;
    // Says which paced history the symbol waits for, while it does.
    std::string awaitedMessage;
    std::optional<IbkrHistoryKind> awaitedKind;
    // The last values of the session a reconnect replaced, shown where this session has none yet.
    std::optional<Quote> carried;
};

enum class IbkrSocketEventKind { Error, Closed };

struct IbkrSocketEvent {
    IbkrSocketEventKind kind = IbkrSocketEventKind::Error;
    std::int32_t id = -1;
    std::int32_t code = 0;
    std::string message;  // the gateway's text
};

struct IbkrSessionRequest {
    std::vector<std::string> symbols;
    std::uint64_t generation = 0;
};

class IbkrMarketDataClient::Implementation final : public IbkrMarketDataTransportSink,
                                                   public IbkrTransportSinkExtensions {
public:
    using SteadyClock = std::chrono::steady_clock;
    using TimePoint = SteadyClock::time_point;

    // The gateway fails a session that holds more historical requests open than this.
    static constexpr std::size_t MaximumOpenHistoryRequests = 50;

    Implementation(const IbkrConnectionSettings& settings, std::shared_ptr<diagnostics::Sink> sink,
                   IbkrMarketDataClientDependencies dependencies);
    ~Implementation() override;
    Implementation(const Implementation&) = delete;
    Implementation& operator=(const Implementation&) = delete;

    void SetSymbols(std::vector<std::string> symbols);
    void Stop();
    bool TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& out);

    // Sink operations.
    void OnConnectAck(std::int32_t serverVersion) override;
    void OnNextValidId(std::int32_t orderId) override;
    void OnContractDetails(std::int32_t requestId, const IbkrContract& contract) override;
    void OnContractDetailsEnd(std::int32_t requestId) override;
    void OnTickPrice(std::int32_t requestId, std::int32_t kind, double price) override;
    void OnTickSize(std::int32_t requestId, std::int32_t kind, double size) override;
    void OnTickHalted(std::int32_t requestId, double value) override;
    void OnMarketDataType(std::int32_t requestId, std::int32_t type) override;
    void OnHistoricalData(std::int32_t requestId, const IbkrHistoricalBar& bar) override;
    void OnHistoricalDataEnd(std::int32_t requestId) override;
    void OnHistoricalDataUpdate(std::int32_t requestId, const IbkrHistoricalBar& bar) override;
    void OnError(std::int32_t id, std::int32_t code, std::string_view message) override;
    void OnConnectionClosed() override;
    void OnHistoricalBarActivity(std::int32_t requestId, const IbkrBarActivity& activity) override;

private:
    using RequestMap = std::unordered_map<std::int32_t, std::size_t>;

    // Worker loop and control block (IbkrMarketDataClient.cpp).
    void RunWorker();
    void RunWorkerPasses();
    // False once a stop was asked for.
    bool ApplyPendingSubscription();
    void DisconnectStep();
    void ShutdownSession();
    void MarkWorkerFinished();
    void FailFromWorkerException(std::string_view text);
    void QueueSocketEvent(const IbkrSocketEvent& event) noexcept;
    void DrainSocketEvents();
    bool SymbolSetUnchanged();

    // Publishing (IbkrPublishing.cpp).
    // retryAt: when the next try starts, while a transient failure waits for it.
    void PublishState(ConnectionState state, std::string_view message, std::optional<TimePoint> retryAt = std::nullopt);
    void PublishStateWithQuotes(ConnectionState state, std::vector<Quote> quotes, std::string_view message);
    void PublishComputedState();
    // Tells the UI loop a new snapshot is there.
    void Announce() const;
    // Worker only: an empty subject names the first subscription.
    void EmitEvent(diagnostics::DiagnosticLevel level, std::string_view stage, std::string_view message,
                   std::string_view subject) noexcept;
    void WriteDiagnostic(diagnostics::DiagnosticLevel level, std::string_view stage, std::string_view message,
                         std::string_view symbol) noexcept;
    void FailOperation(std::string text);
    void FailTransport(std::string text);
    void FailSession(std::string text, std::string_view fallback, bool cancel);
    void FailSymbol(IbkrSubscription& subscription, std::string text);
    // The symbol keeps its live values; only what this history feeds stays absent.
    void FailHistory(IbkrSubscription& subscription, IbkrHistoryKind kind, std::string_view text,
                     std::string_view detail);
    void ClearHistoryProblems(IbkrSubscription& subscription);
    void ShowQuote(const IbkrSubscription& subscription, Quote& shown) const;
    static std::vector<Quote> MakePlaceholderQuotes(const std::vector<std::string>& symbols);

    // Session, contracts and requests (IbkrSession.cpp).
    void StartSession(const IbkrSessionRequest& request, bool reconnect);
    void RequestContractsForAll();
    void RequestContract(IbkrSubscription& subscription);
    void RequestMarketDataAndHistory(IbkrSubscription& subscription);
    void IssueHistoryRequest(IbkrSubscription& subscription, IbkrHistoryKind kind);
    void SendHistoryRequest(IbkrSubscription& subscription, IbkrHistoryKind kind);
    void PumpHistoryQueue();
    std::optional<std::int32_t> DrawRequestId();
    struct TradingWindow {
        NewYorkDate today;
        NewYorkDate windowStart;
    };
    std::optional<TradingWindow> CurrentTradingWindow();
    void ResetSubscriptionForDate(IbkrSubscription& subscription, const NewYorkDate& date,
                                  const NewYorkDate& windowStart);
    void CancelSubscriptionRequests(IbkrSubscription& subscription);
    void CancelAllRequests();
    void ResetRequestIds();
    IbkrSubscription* FindSubscription(const RequestMap& map, std::int32_t id);

    // History (IbkrHistory.cpp).
    void OnDailyBar(IbkrSubscription& subscription, const IbkrHistoricalBar& bar);
    void OnMinuteBar(IbkrSubscription& subscription, const IbkrHistoricalBar& bar, bool update);
    bool TakeFillerMark(std::int32_t requestId);

    // Ticks and date rollover (IbkrTicks.cpp).
    bool CheckTradingDate(IbkrSubscription& subscription);
    bool RollOverTradingDate(IbkrSubscription& subscription, const NewYorkDate& date);
    void AfterTick(IbkrSubscription& subscription, QuoteUpdateResult result, bool rangeTick);

    // Errors, reconnect and timers (IbkrSocketEvents.cpp).
    void HandleSocketEvent(const IbkrSocketEvent& event);
    void HandleRequestError(const IbkrSocketEvent& event);
    void PaceHistory(IbkrSubscription& subscription, IbkrHistoryKind kind, std::int32_t id);
    void HandleStatusCode(std::int32_t code);
    // A loss is retried once the session was live, and so is a connect that failed (a loss before the
    // API was ready), with its own text while it waits; retryAlways also retries any other loss, and
    // shows its own text instead of the interruption's.
    void HandleConnectionLost(std::string_view text, bool retryAlways = false);
    void ScheduleReconnect(std::string_view text);
    void ResumeAfterInterruption();
    void RunTimers();
    void ArmTimer();
    void RunTimerThread();

public:
    // Immutable after construction.
    const IbkrConnectionSettings settings;
    const std::shared_ptr<diagnostics::Sink> sink;
    const std::shared_ptr<IbkrMarketDataClock> clock;
    const IbkrMarketDataClientDependencies dependencies;
    const bool settingsValid;

private:
    // Control block shared with the UI thread.
    std::mutex stateMutex;
    std::vector<std::string> symbols;
    std::uint64_t generation = 0;
    bool pending = false;
    bool stopRequested = false;
    bool workerFinished = false;

    // Socket events from any thread.
    std::mutex eventMutex;
    std::vector<IbkrSocketEvent> socketEvents;
    std::vector<IbkrSocketEvent> drainedEvents;
    std::atomic<bool> queueFailed{false};

    // Worker state.
    bool apiReady = false;
    bool connected = false;
    bool disconnectNeeded = false;
    bool stopping = false;
    std::vector<IbkrSubscription> subscriptions;
    std::uint64_t sessionGeneration = 0;
    bool failed = false;
    bool linkLost = false;
    bool marketDataFarmBroken = false;
    bool historicalFarmBroken = false;
    // Set once the session went live; a loss after that is retried until it is live again.
    bool reconnectArmed = false;
    bool reconnectPending = false;
    // Shown while a retry waits, and while an interrupted session reconnects until it is live again.
    std::string reconnectText;
    bool liveMarked = false;
    std::optional<TimePoint> reconnectAt;
    ReconnectBackoff reconnectBackoff;
    ReconnectBackoff historyBackoff;
    unsigned clientIdInUseCount = 0;
    std::int32_t nextRequestId = 1;
    RequestMap contractRequests;
    RequestMap marketDataRequests;
    RequestMap minuteHistoryRequests;
    RequestMap dailyHistoryRequests;
    std::deque<std::pair<std::size_t, IbkrHistoryKind>> historyQueue;
    std::optional<std::int32_t> fillerBarRequest;
    EasternTimeZone timeZone;

    std::vector<Quote> publishQuotes;

    std::mutex snapshotMutex;
    MarketDataSnapshot snapshot;

    // Wakes the worker when a timed step is due: the worker never sleeps with a time-out itself.
    std::mutex timerMutex;
    std::condition_variable timerWake;
    std::optional<TimePoint> timerDeadline;
    bool timerStopping = false;
    std::thread timerThread;

    std::thread worker;

    // Last, so it is destroyed first: its reader thread may still queue events into the members above.
    std::unique_ptr<IbkrMarketDataTransport> transport;
};

}  // namespace vantora::broker
