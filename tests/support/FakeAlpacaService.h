#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/EasternTime.h"
#include "support/LoopbackTlsServer.h"

namespace vantora::test {

// One symbol's REST data: bar objects (JSON object texts) served in pages, and a snapshot body.
struct FakeAlpacaSymbol {
    std::vector<std::string> dailyBars;
    std::vector<std::string> minuteBars;
    std::size_t barsPerPage = 1000;
    std::string snapshot;
    std::chrono::milliseconds snapshotDelay{0};  // before the snapshot is answered
};

// Alpaca's market-data REST endpoints and stream on a loopback TLS server. Every REST request and the
// stream's auth message must carry the configured key pair; anything else is refused and counted.
class FakeAlpacaService {
public:
    FakeAlpacaService(std::string keyId, std::string secretKey, std::string feed = "iex");
    ~FakeAlpacaService();
    FakeAlpacaService(const FakeAlpacaService&) = delete;
    FakeAlpacaService& operator=(const FakeAlpacaService&) = delete;

    LoopbackTlsServer& Server() { return server_; }
    std::string RestOrigin() const { return server_.Origin("https"); }
    std::string StreamOrigin() const { return server_.Origin("wss"); }
    const std::string& CertificateAuthority() const { return server_.TrustedCertificateAuthority(); }

    void SetSymbol(const std::string& symbol, FakeAlpacaSymbol data);
    // Answers instead of the normal handlers whenever it returns a reply.
    void SetHttpOverride(std::function<std::optional<HttpReply>(const ReceivedHttpRequest&)> override);

    // The stream's script. By default a socket gets [{"T":"success","msg":"connected"}] on opening; auth
    // with the right keys gets "authenticated", other keys error 402; a subscribe gets a confirmation of
    // its streams (corrections and cancelErrors added with trades).
    struct StreamScript {
        std::optional<std::string> onOpen;             // replaces the "connected" greeting; empty text: send nothing
        std::optional<std::string> afterAuthenticate;  // replaces the "authenticated" answer
        // Runs before each subscription's confirmation (count 1, 2, ...); false holds the confirmation back.
        std::function<bool(WebSocketPeer&, int subscribeCount)> beforeConfirmation;
        bool omitBarsConfirmation = false;  // the bootstrap confirmation lacks "bars"
    };
    void SetStreamScript(StreamScript script);

    std::size_t RefusedRequests() const { return refused_.load(); }
    std::size_t RequestsTo(std::string_view path) const { return server_.RequestsTo(path); }
    std::vector<ReceivedHttpRequest> Requests() const { return server_.Requests(); }
    std::shared_ptr<WebSocketPeer> WaitForStream(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return server_.WaitForWebSocket(timeout);
    }

    // Whether the client asked this stream for the symbol's data.
    static bool Subscribed(const WebSocketPeer& stream, std::string_view symbol);

    // Fixture helpers: New York's current date and a New York wall time of a date as ISO-8601 UTC text.
    static broker::NewYorkDate NewYorkToday();
    static std::string NewYorkTime(const broker::NewYorkDate& date, int hour, int minute, int second = 0);
    static std::int64_t NewYorkUnixSeconds(const broker::NewYorkDate& date, int hour, int minute, int second = 0);
    static std::string Bar(const std::string& time, double open, double high, double low, double close,
                           std::uint64_t volume = 1000);

private:
    HttpReply Answer(const ReceivedHttpRequest& request);
    HttpReply AnswerBars(const ReceivedHttpRequest& request, const std::vector<std::string>& bars, std::size_t perPage,
                         const std::string& symbol);
    void OnStreamMessage(WebSocketPeer& peer, const std::string& text);
    void Route(const std::string& symbol);

    const std::string keyId_;
    const std::string secretKey_;
    const std::string feed_;
    mutable std::mutex mutex_;
    std::map<std::string, FakeAlpacaSymbol> symbols_;
    std::function<std::optional<HttpReply>(const ReceivedHttpRequest&)> override_;
    StreamScript script_;
    std::map<WebSocketPeer*, int> subscribeCounts_;
    std::atomic<std::size_t> refused_{0};
    // Last, so its thread is stopped and joined before the state its handlers read goes away.
    LoopbackTlsServer server_;
};

}  // namespace vantora::test
