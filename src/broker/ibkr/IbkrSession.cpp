/*
 * Runs the IBKR client's sessions on the worker thread. StartSession rebuilds the subscription
 * list and connects if needed. The connect acknowledgement and the next valid id then mark the API
 * ready, and each symbol resolves its contract before its live data and its minute and daily
 * history are requested. History beyond MaximumOpenHistoryRequests waits in historyQueue until
 * slots free up. Request ids come from one increasing counter and map to indexes into
 * subscriptions, and callbacks look those indexes up. The cancel and reset paths clear the maps,
 * so late answers find nothing.
 */
#include <string>
#include <unordered_set>

#include "broker/ibkr/IbkrClientImplementation.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;

// OnConnectAck refuses any server version below this.
constexpr std::int32_t MinimumServerVersion = 220;
// The last id DrawRequestId hands out. Example: returning 0x7FFFFFFE leaves nextRequestId at
// 0x7FFFFFFF, which still fits in int32, and the next draw fails the session.
constexpr std::int32_t LargestRequestId = 0x7FFFFFFE;

// The minute history covers one day of one-minute trade bars, not limited to regular hours, and is
// kept up to date. The daily history covers one year of daily trade bars with no updates.
const IbkrHistoryRequest MinuteHistory{"1 D", "1 min", "TRADES", false, 2, true};
const IbkrHistoryRequest DailyHistory{"1 Y", "1 day", "TRADES", false, 1, false};

}  // namespace

// A fresh start resets the backoffs and all reconnect state. A reconnect keeps them so its waits
// and countdown carry on.
void IbkrMarketDataClient::Implementation::StartSession(const IbkrSessionRequest& request, bool reconnect) {
    if (!reconnect) {
        reconnectArmed = false;
        reconnectPending = false;
        reconnectAt.reset();
        reconnectBackoff.Reset();
        historyBackoff.Reset();
        clientIdInUseCount = 0;
        reconnectText.clear();
    }
    liveMarked = false;
    // Requests are cancelled while the old list still exists, because the request maps index into
    // it.
    CancelAllRequests();
    // A reconnect keeps showing the last values until the new session has its own.
    std::vector<CarriedQuote> shown;
    if (reconnect) {
        shown.resize(subscriptions.size());
        for (std::size_t i = 0; i < subscriptions.size(); ++i) {
            ShowQuote(subscriptions[i], shown[i].quote);
            shown[i].day = subscriptions[i].tradingDate;
        }
    }
    subscriptions.clear();
    sessionGeneration = request.generation;
    failed = false;
    linkLost = false;
    marketDataFarmBroken = false;
    historicalFarmBroken = false;

    bool valid = true;
    // seen holds views into request.symbols, which outlive the loop. Any empty or repeated symbol,
    // e.g. {"AAPL", "AAPL"}, makes the whole set invalid, though every symbol is still added.
    std::unordered_set<std::string_view> seen;
    subscriptions.reserve(request.symbols.size());
    for (const std::string& symbol : request.symbols) {
        valid = valid && !symbol.empty() && seen.insert(symbol).second;
        subscriptions.emplace_back(symbol);
    }
    if (!valid) {
        FailOperation("The IBKR subscription set is invalid");
        return;
    }
    if (subscriptions.empty()) {
        PublishState(ConnectionStateDisconnected, {});
        return;
    }
    const auto window = CurrentTradingWindow();
    if (!window) {
        FailOperation("Converting the current time to New York time failed");
        return;
    }
    // Carried quotes are matched by position, and only when the new list has as many symbols as
    // the old one. CarryInto also receives the symbol and today's date.
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
        IbkrSubscription& subscription = subscriptions[i];
        subscription.tradingDate = window->today;
        subscription.windowStart = window->windowStart;
        SessionMinuteRecord::AdvanceSessionDate(subscription.minuteRecord, subscription.tradingDate,
                                                subscription.quote);
        if (shown.size() == subscriptions.size()) {
            subscription.carried = CarryInto(std::move(shown[i]), subscription.symbol, window->today);
        }
    }
    // The new list's state is published before any network work starts.
    PublishComputedState();

    // An existing connection is reused. Contracts are requested here only once the API is ready;
    // otherwise OnNextValidId requests them.
    if (transport->IsConnected()) {
        if (apiReady && !failed) {
            for (IbkrSubscription& subscription : subscriptions) {
                RequestContract(subscription);
                if (failed) {
                    break;
                }
            }
        }
        return;
    }
    // The transport is disconnected and the handshake flags cleared, so a new connection must be
    // acknowledged again before requests go out.
    transport->Disconnect();
    apiReady = false;
    connected = false;
    marketDataFarmBroken = false;
    historicalFarmBroken = false;
    EmitEvent(DiagnosticLevel::Info, "connection_attempt",
              "Connecting to IB Gateway on port " + std::to_string(settings.port) + " with client ID " +
                  std::to_string(settings.clientId),
              {});
    if (!transport->Connect(settings)) {
        // The transport has queued its error 502 saying why, handled in this pass as any connect that
        // failed; this one stands in should it have said nothing, and is ignored behind it.
        QueueSocketEvent({IbkrSocketEventKind::Error, -1, 502, {}});
        return;
    }
    connected = true;
    EmitEvent(DiagnosticLevel::Info, "transport_connected", "The IB Gateway transport connection is established", {});
    if (apiReady && !failed) {
        RequestContractsForAll();
    }
}

// The handshake belongs to the connection, which outlives the list it was opened for: a list that is
// emptied or refused meanwhile must not leave the next list waiting for answers that never come again.
void IbkrMarketDataClient::Implementation::OnConnectAck(std::int32_t serverVersion) {
    // Answers still queued from a connection already given up are not this connection's.
    if (!connected) {
        return;
    }
    // The version is logged whether or not it is accepted.
    EmitEvent(DiagnosticLevel::Info, "server_acknowledged",
              "IB Gateway acknowledged the connection with server version " + std::to_string(serverVersion), {});
    // A version at or above the minimum starts the API. The list is not touched here.
    if (serverVersion >= MinimumServerVersion) {
        transport->StartApi();
        return;
    }
    // A server that is too old is always disconnected, but it fails a session only when there are
    // symbols to fail.
    disconnectNeeded = true;
    if (!subscriptions.empty()) {
        FailOperation("IB Gateway is too old to report share quantities");
    }
}

// Only the first id after connecting marks the API ready, and repeats are ignored. The id's value
// is unused because request ids come from this client's own counter.
void IbkrMarketDataClient::Implementation::OnNextValidId(std::int32_t) {
    if (apiReady || !connected) {
        return;
    }
    apiReady = true;
    EmitEvent(DiagnosticLevel::Info, "api_ready", "IB Gateway confirmed API readiness", {});
    RequestContractsForAll();
}

// Skips symbols that already failed, and stops at the first session failure, such as an exhausted
// id range.
void IbkrMarketDataClient::Implementation::RequestContractsForAll() {
    if (failed || !transport->IsConnected()) {
        return;
    }
    for (IbkrSubscription& subscription : subscriptions) {
        if (subscription.problem.empty()) {
            RequestContract(subscription);
        }
        if (failed) {
            return;
        }
    }
}

// Any outstanding contract request for the symbol is cancelled (when connected) and unmapped
// before a new id is drawn, so only the newest answer is matched.
void IbkrMarketDataClient::Implementation::RequestContract(IbkrSubscription& subscription) {
    if (subscription.contractRequestId != -1) {
        if (transport->IsConnected()) {
            transport->CancelContractDetails(subscription.contractRequestId);
        }
        contractRequests.erase(subscription.contractRequestId);
    }
    subscription.candidates.clear();
    subscription.contractRequestId = -1;
    const auto id = DrawRequestId();
    if (!id) {
        return;
    }
    subscription.contractRequestId = *id;
    // The map stores the subscription's index, computed from its address within subscriptions.
    contractRequests[*id] = static_cast<std::size_t>(&subscription - subscriptions.data());
    // A conId of 0 asks the gateway to search by symbol, security type, exchange and currency.
    transport->RequestContractDetails(*id, IbkrContract{0, subscription.symbol, "STK", "SMART", "USD"});
}

void IbkrMarketDataClient::Implementation::OnContractDetails(std::int32_t requestId, const IbkrContract& contract) {
    IbkrSubscription* subscription = FindSubscription(contractRequests, requestId);
    if (!subscription) {
        return;
    }
    // Answers without a conId, or with a different symbol, security type or currency, are ignored.
    if (contract.conId <= 0 || contract.symbol != subscription->symbol || contract.secType != "STK" ||
        contract.currency != "USD") {
        return;
    }
    // A contract listed twice with the same conId counts once.
    for (const IbkrContract& candidate : subscription->candidates) {
        if (candidate.conId == contract.conId) {
            return;
        }
    }
    subscription->candidates.push_back(contract);
}

void IbkrMarketDataClient::Implementation::OnContractDetailsEnd(std::int32_t requestId) {
    IbkrSubscription* subscription = FindSubscription(contractRequests, requestId);
    if (!subscription) {
        return;
    }
    // The mapping is removed first, so any later answer for this id is ignored.
    contractRequests.erase(requestId);
    subscription->contractRequestId = -1;
    // An unresolvable symbol fails alone; the rest of the list stays live.
    if (subscription->candidates.empty()) {
        FailSymbol(*subscription, "IBKR did not find a unique US stock contract");
        return;
    }
    if (subscription->candidates.size() > 1) {
        FailSymbol(*subscription, "IBKR returned multiple stock contracts; a primary exchange is required");
        return;
    }
    subscription->contract = subscription->candidates.front();
    // Requests are routed through SMART whatever exchange the details returned.
    subscription->contract.exchange = "SMART";
    subscription->candidates.clear();
    RequestMarketDataAndHistory(*subscription);
}

// Needs a resolved contract and a symbol that has not failed.
void IbkrMarketDataClient::Implementation::RequestMarketDataAndHistory(IbkrSubscription& subscription) {
    if (failed || !transport->IsConnected() || subscription.contract.conId <= 0 || !subscription.problem.empty()) {
        return;
    }
    const auto window = CurrentTradingWindow();
    if (!window) {
        FailOperation("Converting the current time to New York time failed");
        return;
    }
    // A New York date earlier than the subscription's fails the whole session. A later date resets
    // the subscription for the new day.
    if (window->today < subscription.tradingDate) {
        FailOperation("The New York trading date moved backwards");
        return;
    }
    if (window->today > subscription.tradingDate) {
        ResetSubscriptionForDate(subscription, window->today, window->windowStart);
        PublishComputedState();
    }
    const auto marketDataId = DrawRequestId();
    if (!marketDataId) {
        return;
    }
    const auto index = static_cast<std::size_t>(&subscription - subscriptions.data());
    subscription.marketDataRequestId = *marketDataId;
    marketDataRequests[*marketDataId] = index;
    // These flags make the state wait for a new live data type report and for both histories.
    subscription.liveData = false;
    subscription.dailyComplete = false;
    subscription.minuteComplete = false;
    const TradingStatus previousStatus = subscription.quote.status;
    subscription.quote.status = TradingStatusNotReported;
    ClearHistoryProblems(subscription);
    // The status reset is published only when a status was being shown.
    if (previousStatus != TradingStatusNotReported) {
        PublishComputedState();
    }
    // Live data (type 1) is requested, and OnMarketDataType fails any symbol reported with another
    // type.
    transport->RequestMarketDataType(1);
    transport->RequestMarketData(*marketDataId, subscription.contract);
    IssueHistoryRequest(subscription, IbkrHistoryKind::Minute);
    // The daily request is skipped when the minute request failed the session, e.g. by exhausting
    // the ids.
    if (!failed) {
        IssueHistoryRequest(subscription, IbkrHistoryKind::Daily);
    }
}

// Example: with a free slot but a nonempty queue, the new request still queues, so requests go out
// in the order they were made.
void IbkrMarketDataClient::Implementation::IssueHistoryRequest(IbkrSubscription& subscription, IbkrHistoryKind kind) {
    const std::size_t open = minuteHistoryRequests.size() + dailyHistoryRequests.size();
    if (open < MaximumOpenHistoryRequests && historyQueue.empty()) {
        SendHistoryRequest(subscription, kind);
        return;
    }
    // The gateway fails the whole session past its limit of open historical requests, so wait for a slot.
    (kind == IbkrHistoryKind::Minute ? subscription.minuteQueued : subscription.dailyQueued) = true;
    historyQueue.emplace_back(static_cast<std::size_t>(&subscription - subscriptions.data()), kind);
}

// Sends queued requests while slots are free. Entries whose index is out of range, or whose queued
// flag was cleared by a cancel, are dropped without sending.
void IbkrMarketDataClient::Implementation::PumpHistoryQueue() {
    while (!failed && !historyQueue.empty() &&
           minuteHistoryRequests.size() + dailyHistoryRequests.size() < MaximumOpenHistoryRequests) {
        const auto [index, kind] = historyQueue.front();
        historyQueue.pop_front();
        if (index >= subscriptions.size()) {
            continue;
        }
        IbkrSubscription& subscription = subscriptions[index];
        bool& queued = kind == IbkrHistoryKind::Minute ? subscription.minuteQueued : subscription.dailyQueued;
        if (queued) {
            queued = false;
            SendHistoryRequest(subscription, kind);
        }
    }
}

// Sends nothing once the session has failed or the transport is not connected.
void IbkrMarketDataClient::Implementation::SendHistoryRequest(IbkrSubscription& subscription, IbkrHistoryKind kind) {
    if (failed || !transport->IsConnected()) {
        return;
    }
    const auto id = DrawRequestId();
    if (!id) {
        return;
    }
    const auto index = static_cast<std::size_t>(&subscription - subscriptions.data());
    // A minute request starts a fresh staging record and quote for the trading date. A daily
    // request starts a fresh accumulator.
    if (kind == IbkrHistoryKind::Minute) {
        subscription.minuteRequestId = *id;
        minuteHistoryRequests[*id] = index;
        subscription.minuteComplete = false;
        subscription.stagingActive = true;
        subscription.stagingRecord = SessionMinuteRecord();
        subscription.stagingQuote = Quote(subscription.symbol);
        SessionMinuteRecord::AdvanceSessionDate(subscription.stagingRecord, subscription.tradingDate,
                                                subscription.stagingQuote);
        transport->RequestHistoricalData(*id, subscription.contract, MinuteHistory);
    } else {
        subscription.dailyRequestId = *id;
        dailyHistoryRequests[*id] = index;
        subscription.dailyComplete = false;
        subscription.dailyAccumulator = DailyHistorySummary();
        transport->RequestHistoricalData(*id, subscription.contract, DailyHistory);
    }
}

std::optional<std::int32_t> IbkrMarketDataClient::Implementation::DrawRequestId() {
    // The lower bound also catches test start values below 1.
    if (nextRequestId < 1 || nextRequestId > LargestRequestId) {
        FailOperation("The IBKR request ID range is exhausted");
        return std::nullopt;
    }
    return nextRequestId++;
}

// Returns today's New York date and the date 364 days earlier, so the window spans 365 dates. It
// returns nothing when the time zone, the clock reading, the conversion or the date arithmetic
// fails.
std::optional<IbkrMarketDataClient::Implementation::TradingWindow>
IbkrMarketDataClient::Implementation::CurrentTradingWindow() {
    if (!timeZone.IsValid()) {
        return std::nullopt;
    }
    const IbkrClockReading now = clock->Now();
    if (!now.valid) {
        return std::nullopt;
    }
    const auto local = timeZone.ToEasternTime(now.unixSeconds);
    if (!local) {
        return std::nullopt;
    }
    const auto start = AddDays(local->Date(), -364);
    if (!start) {
        return std::nullopt;
    }
    return TradingWindow{local->Date(), *start};
}

// A new trading day wipes the quote, both histories, the summaries and any carried values, so
// nothing from the previous day is shown.
void IbkrMarketDataClient::Implementation::ResetSubscriptionForDate(IbkrSubscription& subscription,
                                                                    const NewYorkDate& date,
                                                                    const NewYorkDate& windowStart) {
    subscription.tradingDate = date;
    subscription.windowStart = windowStart;
    subscription.quote = Quote(subscription.symbol);
    subscription.liveData = false;
    subscription.dailyComplete = false;
    subscription.minuteComplete = false;
    subscription.minuteRecord = SessionMinuteRecord();
    SessionMinuteRecord::AdvanceSessionDate(subscription.minuteRecord, date, subscription.quote);
    subscription.stagingRecord = SessionMinuteRecord();
    subscription.stagingQuote = Quote(subscription.symbol);
    subscription.dailyAccumulator = DailyHistorySummary();
    subscription.dailySummary = IbkrDailySummary();
    subscription.carried.reset();
    ClearHistoryProblems(subscription);
}

// Requests are cancelled on the gateway only while connected, but their ids are always unmapped.
void IbkrMarketDataClient::Implementation::CancelSubscriptionRequests(IbkrSubscription& subscription) {
    const bool live = transport->IsConnected();
    if (subscription.marketDataRequestId != -1) {
        if (live) {
            transport->CancelMarketData(subscription.marketDataRequestId);
        }
        marketDataRequests.erase(subscription.marketDataRequestId);
        subscription.marketDataRequestId = -1;
    }
    for (std::int32_t* id : {&subscription.minuteRequestId, &subscription.dailyRequestId}) {
        if (*id != -1) {
            if (live) {
                transport->CancelHistoricalData(*id);
            }
            // A history id is erased from both maps, since either may hold it.
            minuteHistoryRequests.erase(*id);
            dailyHistoryRequests.erase(*id);
            *id = -1;
        }
    }
    // Clearing the queued flags makes PumpHistoryQueue skip this symbol's queued entries, and the
    // pump below hands the freed slots to other symbols.
    subscription.stagingActive = false;
    subscription.minuteQueued = false;
    subscription.dailyQueued = false;
    subscription.minuteRetryAt.reset();
    subscription.dailyRetryAt.reset();
    PumpHistoryQueue();
}

void IbkrMarketDataClient::Implementation::CancelAllRequests() {
    // The queue is cleared first, so the pumps inside CancelSubscriptionRequests send nothing
    // while everything is being cancelled.
    historyQueue.clear();
    const bool live = transport->IsConnected();
    for (IbkrSubscription& subscription : subscriptions) {
        if (subscription.contractRequestId != -1) {
            if (live) {
                transport->CancelContractDetails(subscription.contractRequestId);
            }
            subscription.contractRequestId = -1;
        }
        CancelSubscriptionRequests(subscription);
    }
    contractRequests.clear();
    marketDataRequests.clear();
    minuteHistoryRequests.clear();
    dailyHistoryRequests.clear();
}

// Used after the connection is lost: ids are forgotten without any cancel calls reaching the
// transport.
void IbkrMarketDataClient::Implementation::ResetRequestIds() {
    for (IbkrSubscription& subscription : subscriptions) {
        subscription.contractRequestId = -1;
        subscription.marketDataRequestId = -1;
        subscription.minuteRequestId = -1;
        subscription.dailyRequestId = -1;
        subscription.stagingActive = false;
        subscription.minuteQueued = false;
        subscription.dailyQueued = false;
        subscription.minuteRetryAt.reset();
        subscription.dailyRetryAt.reset();
    }
    historyQueue.clear();
    contractRequests.clear();
    marketDataRequests.clear();
    minuteHistoryRequests.clear();
    dailyHistoryRequests.clear();
}

// Unknown ids and indexes outside the current list give null, so answers to cancelled or forgotten
// requests are ignored.
IbkrSubscription* IbkrMarketDataClient::Implementation::FindSubscription(const RequestMap& map, std::int32_t id) {
    const auto found = map.find(id);
    if (found == map.end() || found->second >= subscriptions.size()) {
        return nullptr;
    }
    return &subscriptions[found->second];
}

void IbkrMarketDataClient::Implementation::OnMarketDataType(std::int32_t requestId, std::int32_t type) {
    // After a session failure every market data type report is ignored.
    IbkrSubscription* subscription = failed ? nullptr : FindSubscription(marketDataRequests, requestId);
    if (!subscription) {
        return;
    }
    if (type != 1) {
        // Delayed or frozen data is never shown; the other symbols keep theirs.
        FailSymbol(*subscription, "IBKR did not provide live market data");
        return;
    }
    // Publishes only on the first live report for the subscription.
    if (!subscription->liveData) {
        subscription->liveData = true;
        PublishComputedState();
    }
}

}  // namespace vantora::broker
