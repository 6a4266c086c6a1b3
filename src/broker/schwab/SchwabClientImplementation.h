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
#include "broker/CarriedQuote.h"
#include "broker/EasternTime.h"
#include "broker/MessageWebSocket.h"
#include "broker/ReconnectBackoff.h"
#include "broker/SocketInbox.h"
#include "broker/schwab/MinuteHistoryStats.h"
#include "broker/schwab/SchwabHttpRequestSender.h"
#include "broker/schwab/SchwabMarketDataClient.h"
#include "broker/schwab/SchwabSymbolState.h"
#include "broker/schwab/SchwabTimeConverter.h"
#include "broker/schwab/SchwabTokenResponse.h"
#include "broker/schwab/StreamerInfo.h"

namespace vantora::broker {

// Why a step of a session failed. A transient failure (network, TLS, time-out, 429 or 5xx, a bad or
// oversize stream message) is tried again after the shared back-off; any other is final.
struct SchwabFailure {
    std::string text;
    bool transient = false;
    std::optional<std::chrono::milliseconds> serverDelay;  // the server's Retry-After

    void Set(std::string message, bool retry, std::optional<std::chrono::milliseconds> delay = std::nullopt) {
        text = std::move(message);
        transient = retry;
        serverDelay = delay;
    }
    void Clear() {
        text.clear();
        transient = false;
        serverDelay.reset();
    }
};

// A busy or failing server may answer the next time; any other refusal stays.
inline bool IsTransientHttpStatus(std::int32_t status) {
    return status == 429 || status >= 500;
}

inline constexpr std::uint8_t BootstrapDone = 0;
inline constexpr std::uint8_t BootstrapSignInRequired = 1;
inline constexpr std::uint8_t BootstrapCancelled = 2;
inline constexpr std::uint8_t BootstrapFailed = 3;

inline constexpr std::uint8_t RefreshCurrent = 0;
inline constexpr std::uint8_t RefreshDone = 1;
inline constexpr std::uint8_t RefreshSignInRequired = 2;
inline constexpr std::uint8_t RefreshCancelled = 3;
inline constexpr std::uint8_t RefreshFailed = 4;
inline constexpr std::uint8_t RefreshCutOff = 5;  // a stop or a new list cancelled the request under way

inline constexpr std::uint8_t TokenCheckCurrent = 0;
inline constexpr std::uint8_t TokenCheckRefreshed = 1;
inline constexpr std::uint8_t TokenCheckSignInRequired = 2;
inline constexpr std::uint8_t TokenCheckStale = 3;
inline constexpr std::uint8_t TokenCheckFailed = 4;

inline constexpr std::uint8_t CommitDone = 0;
inline constexpr std::uint8_t CommitStale = 1;
inline constexpr std::uint8_t CommitFailed = 2;

// New York time over the zone a session built; made on the stack where a conversion is needed.
class LinuxSchwabTimeConverter final : public SchwabTimeConverter {
public:
    explicit LinuxSchwabTimeConverter(const EasternTimeZone& zone) : zone_(zone) {}
    std::optional<NewYorkDateTime> ToNewYorkTime(std::int64_t unixSeconds) const override {
        return zone_.ToEasternTime(unixSeconds);
    }

private:
    const EasternTimeZone& zone_;
};

// A token is due from 60 seconds before its expiry on.
bool IsAccessTokenDue(std::int64_t expiry, std::int64_t now) noexcept;
// Normalises the saved session so the refresh token lives only in the credentials; false when unusable.
bool PrepareClientSession(SchwabClientSession& session, SchwabMarketDataClock& clock);
// The 24 hours of one-minute candles that end at endSeconds.
bool BuildMinuteHistoryUrl(std::string_view origin, std::string_view symbol, std::int64_t endSeconds, std::string& url);
// year-month-dayThh:mm:ss.
void FormatIsoDateTime(const NewYorkDateTime& time, std::string& out);

class SchwabMarketDataClient::Implementation final : public transport::ActiveOperationRegistry,
                                                     public SchwabHttpRequestSender {
public:
    using SteadyClock = std::chrono::steady_clock;

    struct SubscriptionRequest {
        std::vector<std::string> symbols;
        std::uint64_t generation = 0;
    };

    // What a successful bootstrap hands the stream.
    struct BootstrapOutput {
        StreamerInfo streamer;
        std::vector<SchwabSymbolState> states;
        std::vector<MinuteHistoryStats> stats;
        std::vector<Quote> rows;
        NewYorkDate sessionDate;
    };

    Implementation(std::unique_ptr<SchwabClientSession> session,
                   std::shared_ptr<SchwabCredentialPersistence> persistence, std::shared_ptr<diagnostics::Sink> sink,
                   SchwabMarketDataClientDependencies dependencies);
    ~Implementation() override;

    void SetSymbols(std::vector<std::string> symbols);
    void Stop();
    bool TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot);

    bool IsOperationCurrent(std::uint64_t generation) override;
    bool RegisterActiveOperation(std::uint64_t generation, std::shared_ptr<transport::AsyncInfo> info) override;
    void UnregisterActiveOperation(const std::shared_ptr<transport::AsyncInfo>& info) override;
    SchwabHttpSendResult SendRequest(std::uint64_t generation, const SchwabHttpRequest& request,
                                     SchwabHttpResponse& response, std::string& error) override;

    // --- worker ---
    void RunWorker();
    void RunSubscription(const SubscriptionRequest& request);

    // --- publishing ---
    void PublishState(ConnectionState state, std::vector<Quote> rows, std::string message);
    void PublishStateIfCurrent(std::uint64_t generation, ConnectionState state, std::vector<Quote> rows,
                               std::string message, std::optional<SteadyClock::time_point> retryAt = std::nullopt);
    // Stores one publish under snapshotMutex; true when it is worth a log entry.
    bool StoreSnapshotLocked(ConnectionState state, std::vector<Quote> rows, const std::string& message,
                             std::optional<SteadyClock::time_point> retryAt = std::nullopt);
    // Runs outside both locks: logs a stored publish when asked and wakes the UI.
    void AnnouncePublished(bool log, ConnectionState state, const std::string& symbol, const std::string& message);
    void PublishSignInRequired(const SubscriptionRequest& request, std::vector<Quote> rows, std::string text);
    void PublishFailure(const SubscriptionRequest& request, std::vector<Quote> rows, std::string text);
    void FailSubscription(const SubscriptionRequest& request, std::string text);
    // A final failure is published; a transient one is published and tried again after the back-off.
    void EndWithFailure(const SubscriptionRequest& request, std::vector<Quote> rows, SchwabFailure failure);
    static std::vector<Quote> MakePlaceholderQuotes(const std::vector<std::string>& symbols);
    void LogSchwabEvent(diagnostics::DiagnosticLevel level, std::string_view stage, std::string_view symbol,
                        std::string_view message);

    // --- retries and reconnects ---
    // The same request again after the back-off; false when it is no longer current or the list changed.
    bool ScheduleRetry(const SubscriptionRequest& request, std::vector<Quote> rows, const SchwabFailure& failure);
    // Shows `rows` while the reconnect waits.
    bool ScheduleAutomaticReconnect(const SubscriptionRequest& request, const std::string& reason,
                                    std::vector<Quote> rows);
    // Keeps the rows a retry or reconnect waits with for the next session of the same list.
    void KeepShownRows(const SubscriptionRequest& request, const std::vector<Quote>& rows);
    // The kept values the session of this request may show until it is live, one per symbol.
    std::vector<std::optional<Quote>> TakeCarriedRows(const SubscriptionRequest& request);
    void MarkLive(std::uint64_t generation);

    // --- REST bootstrap ---
    std::uint8_t GetSchwabResource(std::string_view accessToken, const std::string& url, std::uint64_t generation,
                                   std::string_view operation, sensitive::SensitiveString& body, SchwabFailure& error);
    std::uint8_t LoadStreamerInfo(std::string_view accessToken, std::uint64_t generation, StreamerInfo& info,
                                  SchwabFailure& error);
    std::uint8_t LoadQuote(std::string_view accessToken, const EasternTimeZone& zone, std::uint64_t generation,
                           SchwabSymbolState& state, NewYorkDate& sessionDate, MinuteHistoryStats& stats,
                           SchwabFailure& error);
    std::uint8_t LoadPriceHistory(std::string_view accessToken, std::string_view symbol, std::int64_t now,
                                  const NewYorkDate& sessionDate, const EasternTimeZone& zone, std::uint64_t generation,
                                  Quote& quote, SessionMinuteRecord& record, MinuteHistoryStats& stats,
                                  SchwabFailure& error);
    std::uint8_t BootstrapSession(const SubscriptionRequest& request, const EasternTimeZone& zone,
                                  BootstrapOutput& output, SchwabFailure& error);
    // The bootstrap with one forced refresh after a 401; false when the session ended (already published).
    bool RunBootstrapStep(const SubscriptionRequest& request, std::uint8_t firstCheck, const EasternTimeZone& zone,
                          std::vector<Quote>& rows, BootstrapOutput& output);
    void LogMinuteHistoryLoaded(std::string_view symbol, const MinuteHistoryStats& stats);
    // Once per symbol list: a symbol Charles Schwab does not know leaves its row empty.
    void LogUnknownSymbol(std::uint64_t generation, const std::string& symbol);

    // --- tokens ---
    std::uint8_t RefreshAccessToken(std::uint64_t generation, bool force, SchwabTokenSet& tokens, std::int32_t& status,
                                    TokenResponseParseResult& parseResult, SchwabFailure& error);
    std::uint8_t EnsureAccessToken(const SubscriptionRequest& request, bool force, SchwabFailure& error);
    std::uint8_t CommitRotatedCredentials(std::uint64_t generation, SchwabTokenSet& tokens, SchwabFailure& error);
    void ReportTokenRefreshFailure(const SubscriptionRequest& request, TokenResponseParseResult code);
    // Hands the session's credentials to the saver; the worker learns the outcome later.
    void SaveSessionCredentials();
    // Takes in the outcome of the last save and, at a heartbeat, tries a failed one again after the
    // back-off; true when the note shown with live rows changed.
    bool FollowCredentialSave(const SubscriptionRequest& request, bool heartbeat);
    bool HandleTokenCheckResult(const SubscriptionRequest& request, const std::vector<Quote>& rows, std::uint8_t result,
                                SchwabFailure& error);

    // --- the streamer connection in the control block ---
    bool AdoptConnection(std::uint64_t generation, const std::shared_ptr<transport::MessageWebSocket>& socket,
                         const std::shared_ptr<transport::SocketInbox>& inbox);
    void ReleaseConnection(const std::shared_ptr<transport::MessageWebSocket>& socket,
                           const std::shared_ptr<transport::SocketInbox>& inbox);
    struct DetachedWork {
        std::shared_ptr<SchwabHttpCancellation> http;
        std::shared_ptr<transport::AsyncInfo> operation;
        std::shared_ptr<transport::MessageWebSocket> socket;
        std::shared_ptr<transport::SocketInbox> inbox;
    };
    DetachedWork DetachWorkLocked();
    static void EndWork(const DetachedWork& work);

    // Worker-only: the UI thread never reads the session, so a rotated token is committed without a lock.
    const std::unique_ptr<SchwabClientSession> session;
    const std::shared_ptr<SchwabCredentialPersistence> persistence;
    const std::shared_ptr<diagnostics::Sink> sink;
    const SchwabMarketDataClientDependencies dependencies;
    const bool configured;
    const std::shared_ptr<SchwabCredentialSaver> saver;

    // Worker-only: a rotated refresh token is used at once, whether or not the store holds it yet.
    std::shared_ptr<const SchwabCredentialSave> credentialSave;  // the save in flight
    bool credentialsUnsaved = false;                             // the store holds an older refresh token
    std::string credentialNote;                                  // shown with live rows while unsaved
    ReconnectBackoff credentialSaveBackoff;
    SteadyClock::time_point nextCredentialSave{};
    std::vector<std::string> unknownSymbolsLogged;  // for the generation below
    std::uint64_t unknownSymbolsGeneration = 0;
    // Worker-only: each symbol's values as the last session of this generation showed them, kept until
    // the next session of the same list is live; and the New York day of the rows a session shows,
    // none once the trading day has moved on.
    std::uint64_t carriedGeneration = 0;
    std::vector<CarriedQuote> carried;
    std::optional<NewYorkDate> shownDay;

    std::mutex stateMutex;
    std::condition_variable workerWake;
    std::vector<std::string> symbols;
    std::uint64_t generation = 0;
    bool requestPending = false;
    bool stopRequested = false;
    bool workerFinished = false;
    std::shared_ptr<SchwabHttpCancellation> currentHttpCancellation;
    std::shared_ptr<transport::AsyncInfo> activeOperation;
    std::shared_ptr<transport::MessageWebSocket> activeSocket;
    std::shared_ptr<transport::SocketInbox> activeInbox;
    ReconnectBackoff backoff;
    std::optional<SteadyClock::time_point> retryAt;

    std::mutex snapshotMutex;
    MarketDataSnapshot snapshot;

    std::thread worker;
};

}  // namespace vantora::broker
