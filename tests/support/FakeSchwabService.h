#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/LoopbackTlsServer.h"

namespace vantora::test {

// One symbol's data. The texts are JSON members without the surrounding braces, as Schwab sends them:
// quote members of /marketdata/v1/quotes, numbered LEVELONE_EQUITIES and CHART_EQUITY content members
// sent once right after a subscription, and candle objects of /marketdata/v1/pricehistory.
struct FakeSchwabSymbol {
    std::string quote{};
    std::string levelOne{};
    std::string chart{};
    std::vector<std::string> dailyCandles{};
    std::vector<std::string> minuteCandles{};
};

// Charles Schwab's OAuth token endpoint, the market-data and user-preference endpoints and the streamer,
// on a loopback TLS server, after Schwab's public Trader API documentation. Every market-data request and
// the streamer login must carry an access token this service issued and has not expired; anything else is
// refused and counted.
class FakeSchwabService {
public:
    FakeSchwabService(std::string appKey, std::string appSecret);
    ~FakeSchwabService();
    FakeSchwabService(const FakeSchwabService&) = delete;
    FakeSchwabService& operator=(const FakeSchwabService&) = delete;

    LoopbackTlsServer& Server() { return server_; }
    std::string ApiOrigin() const { return server_.Origin("https"); }
    std::string StreamerUrl() const { return server_.Origin("wss") + std::string(StreamerPath); }
    const std::string& CertificateAuthority() const { return server_.TrustedCertificateAuthority(); }

    static constexpr std::string_view StreamerPath = "/ws";
    static constexpr std::string_view CustomerId = "fake-customer-0001";
    static constexpr std::string_view CorrelId = "7a4a9f0e-fake-correl";
    static constexpr std::string_view Channel = "N9";
    static constexpr std::string_view FunctionId = "APIAPP";

    // --- OAuth: GET /v1/oauth/authorize, the sign-in page a browser follows ---
    // The callback URL registered for the app; authorize requests must name it as their redirect_uri. The
    // user is taken as signed in and consenting: the answer is a 302 to it with a fresh code (accepted once
    // by the token endpoint) and the request's state.
    void SetRegisteredCallbackUrl(std::string callbackUrl);

    // --- OAuth: POST /v1/oauth/token with Basic app key and secret ---
    // A code the authorization_code grant accepts once, with this redirect URI.
    void AddAuthorizationCode(std::string code, std::string redirectUri);
    // The one refresh token the refresh_token grant accepts; tokens issued later replace it.
    void SetRefreshToken(std::string refreshToken);
    std::string CurrentRefreshToken() const;
    // On: every refresh issues a new refresh token and the old one stops working. Off: the same one comes back.
    void SetRotateRefreshToken(bool rotate);
    void SetAccessTokenLifetime(std::chrono::seconds lifetime);
    // How an unknown or expired refresh token is refused.
    enum class RefreshRefusal {
        InvalidGrant,         // 400 {"error":"invalid_grant",...}
        AuthenticationError,  // 400 as Schwab answers it: unsupported_token_type wrapping
                              // refresh_token_authentication_error
    };
    void SetRefreshRefusal(RefreshRefusal refusal);
    // The next token requests get these replies (a 500, a 429, a hang) instead of being handled.
    void QueueTokenReply(HttpReply reply);
    // An access token valid for the lifetime, as if a grant had issued it.
    std::string IssueAccessToken();
    // Every access token issued so far stops working (REST 401, streamer login code 3).
    void ExpireAccessTokens();
    std::size_t TokenRequests() const { return tokenRequests_.load(); }

    // --- Market data: /marketdata/v1/quotes, /marketdata/v1/pricehistory, /trader/v1/userPreference ---
    void SetSymbol(const std::string& symbol, FakeSchwabSymbol data);
    // Answers instead of the normal handlers whenever it returns a reply (after the token check).
    void SetHttpOverride(std::function<std::optional<HttpReply>(const ReceivedHttpRequest&)> override);
    std::size_t RefusedRequests() const { return refused_.load(); }
    std::size_t RequestsTo(std::string_view path) const { return server_.RequestsTo(path); }
    std::vector<ReceivedHttpRequest> Requests() const { return server_.Requests(); }

    // --- Streamer ---
    // How the earlier connection is told that a second one of the same login took over: Schwab's code 12.
    enum class TakeoverNotice {
        Notify,    // {"notify":[{"service":"ADMIN",...,"content":{"code":12,...}}]}, as public captures show
        Response,  // a "response" entry of ADMIN LOGIN with code 12
    };
    struct StreamerScript {
        std::optional<std::uint64_t> loginCode{};         // replaces 0 (or 3 for a bad token)
        std::optional<std::uint64_t> subscriptionCode{};  // replaces 0 for SUBS and ADD, e.g. 26 or 11
        // Runs before each confirmation of SUBS or ADD (count 1, 2, ...); false holds it back.
        std::function<bool(WebSocketPeer&, int subscriptionCount)> beforeConfirmation{};
        bool sendInitialData = true;  // the symbols' level-one and chart data after each subscription
        TakeoverNotice takeover = TakeoverNotice::Notify;
    };
    void SetStreamerScript(StreamerScript script);
    std::shared_ptr<WebSocketPeer> WaitForStreamer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return server_.WaitForWebSocket(timeout);
    }
    // The keys of the latest SUBS/ADD of a service on a connection, in the order received.
    std::vector<std::string> SubscribedKeys(const WebSocketPeer& peer, std::string_view service) const;
    std::size_t StreamerLogins() const { return logins_.load(); }

    // Streamer messages as Schwab sends them.
    static std::string Heartbeat(std::uint64_t unixMilliseconds);
    // One data item; contentItems are whole JSON objects joined by commas.
    static std::string DataMessage(std::string_view service, std::string_view contentItems);
    static std::string LevelOneItem(std::string_view symbol, std::string_view members);
    static std::string ChartItem(std::string_view symbol, std::string_view members);
    static std::string Candle(std::uint64_t unixMilliseconds, double open, double high, double low, double close,
                              std::uint64_t volume = 1000);

private:
    struct PeerState {
        bool loggedIn = false;
        int subscriptions = 0;
        std::map<std::string, std::vector<std::string>, std::less<>> keys;
    };

    HttpReply AnswerAuthorize(const ReceivedHttpRequest& request);
    HttpReply AnswerToken(const ReceivedHttpRequest& request);
    HttpReply AnswerMarketData(const ReceivedHttpRequest& request);
    HttpReply AnswerQuotes(const ReceivedHttpRequest& request);
    HttpReply AnswerPriceHistory(const ReceivedHttpRequest& request);
    HttpReply AnswerUserPreference();
    HttpReply IssueTokens(bool newRefreshToken);
    bool IsValidAccessToken(std::string_view token) const;  // mutex_ held
    void OnStreamerMessage(WebSocketPeer& peer, const std::string& text);
    void HandleStreamerRequest(WebSocketPeer& peer, std::string_view request, std::vector<std::string>& outgoing);
    std::string InitialData(const std::string& service, const std::vector<std::string>& keys) const;

    const std::string appKey_;
    const std::string appSecret_;
    mutable std::mutex mutex_;
    std::string registeredCallbackUrl_;
    std::map<std::string, std::string> authorizationCodes_;
    std::string refreshToken_;
    bool rotate_ = true;
    RefreshRefusal refusal_ = RefreshRefusal::InvalidGrant;
    std::chrono::seconds accessLifetime_{1800};
    std::deque<HttpReply> tokenReplies_;
    std::map<std::string, std::int64_t, std::less<>> accessTokens_;  // token -> Unix seconds of expiry
    std::uint64_t issued_ = 0;
    std::map<std::string, FakeSchwabSymbol> symbols_;
    std::function<std::optional<HttpReply>(const ReceivedHttpRequest&)> override_;
    StreamerScript script_;
    std::map<const WebSocketPeer*, PeerState> peers_;
    WebSocketPeer* loggedInPeer_ = nullptr;  // the server keeps every peer until it stops
    std::atomic<std::size_t> refused_{0};
    std::atomic<std::size_t> tokenRequests_{0};
    std::atomic<std::size_t> logins_{0};
    // Last, so its thread is stopped and joined before the state its handlers read goes away.
    LoopbackTlsServer server_;
};

}  // namespace vantora::test
