#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "broker/ActiveOperation.h"
#include "broker/MessageWebSocket.h"
#include "broker/ReconnectBackoff.h"
#include "broker/SocketInbox.h"
#include "broker/alpaca/AlpacaMarketDataClient.h"
#include "broker/alpaca/SymbolMarketState.h"
#include "diagnostics/Sink.h"

namespace vantora::broker {

class AlpacaMarketDataClient::Implementation final : public transport::ActiveOperationRegistry {
public:
    using Clock = std::chrono::steady_clock;

    struct SubscriptionRequest {
        std::vector<std::string> symbols;
        std::uint64_t generation = 0;
    };

    Implementation(std::shared_ptr<const AlpacaCredentials> credentials, std::shared_ptr<diagnostics::Sink> sink,
                   AlpacaClientDependencies dependencies);
    ~Implementation() override;

    void SetSymbols(std::vector<std::string> symbols);
    void Stop();
    bool TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot);

    bool IsOperationCurrent(std::uint64_t token) override;
    bool RegisterActiveOperation(std::uint64_t token, std::shared_ptr<transport::AsyncInfo> info) override;
    void UnregisterActiveOperation(const std::shared_ptr<transport::AsyncInfo>& info) override;

    // The stream session; defined beside the session's own helpers.
    void RunSubscription(const SubscriptionRequest& request);

    void RunWorker();
    void PublishState(ConnectionState state, std::vector<Quote> quotes, std::string message);
    void PublishStateIfCurrent(std::uint64_t token, ConnectionState state, std::vector<Quote> quotes,
                               std::string message, std::optional<Clock::time_point> retryAt = std::nullopt);
    void PublishFailure(const SubscriptionRequest& request, std::vector<Quote> quotes, std::string message);
    void PublishPlaceholderFailure(const SubscriptionRequest& request, std::string message);
    bool ScheduleAutomaticReconnect(const SubscriptionRequest& request, const std::string& interruption,
                                    std::vector<Quote> lastQuotes);
    // A transient failure: the connecting state with its text and the next try's time stays shown with
    // the given quotes while the back-off runs, then the worker starts a new session for the same list.
    void ScheduleRetry(const SubscriptionRequest& request, std::vector<Quote> quotes, std::string message,
                       std::optional<std::chrono::milliseconds> serverDelay);
    // Under the control mutex: sets the next attempt's time and gives it; nothing when the request is
    // outdated.
    std::optional<Clock::time_point> ScheduleNextAttemptLocked(const SubscriptionRequest& request,
                                                               std::optional<std::chrono::milliseconds> serverDelay);
    Clock::time_point BackoffNow() const;
    // Remembers when the session went live, so a long live stretch starts the reconnect waits over.
    void MarkLive(std::uint64_t token);
    // Hands the session's socket and inbox to the control block; false when the request is outdated.
    bool AdoptConnection(std::uint64_t token, const std::shared_ptr<transport::MessageWebSocket>& socket,
                         const std::shared_ptr<transport::SocketInbox>& inbox);
    // Clears the control block's socket and inbox when they are still these.
    void ReleaseConnection(const std::shared_ptr<transport::MessageWebSocket>& socket,
                           const std::shared_ptr<transport::SocketInbox>& inbox);
    // The operation, socket and inbox taken out of the control block, ended after its lock is released.
    struct DetachedConnection {
        std::shared_ptr<transport::AsyncInfo> operation;
        std::shared_ptr<transport::MessageWebSocket> socket;
        std::shared_ptr<transport::SocketInbox> inbox;
    };
    DetachedConnection DetachConnectionLocked();
    static void EndConnection(const DetachedConnection& connection);

    // One publish: stored under the snapshot mutex, logged after every lock is released.
    struct Publication {
        Publication(ConnectionState stateIn, std::vector<Quote> quotesIn, std::string messageIn,
                    std::optional<Clock::time_point> retryAtIn = std::nullopt)
            : state(stateIn),
              quotes(std::move(quotesIn)),
              message(std::move(messageIn)),
              retryAt(retryAtIn),
              symbol(quotes.empty() ? std::string() : quotes.front().symbol) {}
        ConnectionState state;
        std::vector<Quote> quotes;
        std::string message;
        std::optional<Clock::time_point> retryAt;
        std::string symbol;
        bool log = false;
    };
    void StorePublicationLocked(Publication& publication);
    void LogPublication(const Publication& publication);

    static std::vector<Quote> MakePlaceholderQuotes(const std::vector<std::string>& symbols);
    void LogConnectionState(ConnectionState state, std::string_view symbol, std::string_view message);
    void LogStreamEvent(diagnostics::DiagnosticLevel level, std::string_view stage, std::string_view symbol,
                        std::string_view message);

    const std::shared_ptr<const AlpacaCredentials> credentials;
    const std::shared_ptr<diagnostics::Sink> sink;
    const AlpacaClientDependencies dependencies;
    const bool configured;

    std::mutex controlMutex;
    std::condition_variable wake;
    std::vector<std::string> symbols;
    std::uint64_t generation = 0;
    bool pending = false;
    bool stopping = false;
    std::shared_ptr<transport::AsyncInfo> activeOperation;
    std::shared_ptr<transport::MessageWebSocket> socket;
    std::shared_ptr<transport::SocketInbox> inbox;
    std::optional<Clock::time_point> reconnectAt;
    ReconnectBackoff backoff;

    // Worker only: the values of the last live session of this generation, shown (and their trading
    // status carried) until the next session of the same list publishes.
    std::uint64_t carriedGeneration = 0;
    std::vector<Quote> carriedQuotes;

    std::mutex snapshotMutex;
    ConnectionState publishedState = ConnectionStateDisconnected;
    std::vector<Quote> publishedQuotes;
    std::string publishedMessage;
    std::optional<Clock::time_point> publishedRetryAt;
    std::uint64_t publishedVersion = 1;

    std::thread worker;
};

}  // namespace vantora::broker
