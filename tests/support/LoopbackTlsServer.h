#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ReceivedHttpRequest {
    std::string method;
    std::string target;  // path and query
    std::string path;
    HeaderList headers{};
    std::string body{};
    std::chrono::steady_clock::time_point at{};  // when the whole request had arrived

    // Case-insensitive; empty when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

// How the server answers one request.
struct HttpReply {
    int status = 200;
    HeaderList headers{};
    std::string body{};
    bool declareLength = true;           // else no Content-Length: the body ends when the server closes
    std::chrono::milliseconds delay{0};  // before anything is sent
    bool hangBeforeReply = false;        // send nothing and keep the connection open until the server stops
    std::optional<std::size_t> hangAfterBodyBytes{};  // send the headers and this much body, then keep it open
    bool dropAfterReply = false;  // close the connection after the reply without saying so beforehand
};

using HttpHandler = std::function<HttpReply(const ReceivedHttpRequest&)>;

// One accepted WebSocket. Usable from any thread, also after the server has gone.
class WebSocketPeer {
public:
    virtual ~WebSocketPeer() = default;
    virtual void Send(std::string text) = 0;
    // Status 0 closes with a frame that carries no code.
    virtual void Close(std::uint16_t status) = 0;
    virtual const ReceivedHttpRequest& Upgrade() const = 0;
    virtual std::vector<std::string> Received() const = 0;
    // The next message received after the ones already returned by it; empty after the timeout.
    virtual std::optional<std::string> WaitForMessage(std::chrono::milliseconds timeout) = 0;
    // Waits until the client has ended the connection: the code of its close frame (1005 for a frame
    // without one), 0 when it went without a close frame; empty after the timeout or for a silent peer.
    virtual std::optional<std::uint16_t> WaitForEnd(std::chrono::milliseconds timeout) = 0;
    // Waits until the client has sent this many pings in all; false when the connection ended first or
    // after the timeout.
    virtual bool WaitForPings(std::size_t count, std::chrono::milliseconds timeout) = 0;
};

struct WebSocketHandlers {
    std::function<void(WebSocketPeer&)> onOpen{};                         // on the server thread
    std::function<void(WebSocketPeer&, const std::string&)> onMessage{};  // on the server thread
    bool silent = false;  // after the upgrade never read: no messages, no pongs, no close replies
};

// A TLS server on 127.0.0.1 for tests: HTTP handlers and WebSockets per path, with a CA and a server
// certificate made at start. Everything it receives is recorded.
class LoopbackTlsServer {
public:
    enum class Certificate {
        Localhost,        // for "localhost" and 127.0.0.1, signed by the CA of TrustedCertificateAuthority
        OtherHost,        // for "other.example" only
        UntrustedIssuer,  // for localhost, but signed by a CA nobody was given
    };

    explicit LoopbackTlsServer(Certificate certificate = Certificate::Localhost);
    ~LoopbackTlsServer();
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    // The PEM to put into a client's dependencies record.
    const std::string& TrustedCertificateAuthority() const;
    std::uint16_t Port() const;
    // scheme://localhost:port
    std::string Origin(std::string_view scheme) const;

    // Handlers are matched by path (the target without its query); unknown paths get 404.
    void HandleHttp(std::string path, HttpHandler handler);
    void HandleWebSocket(std::string path, WebSocketHandlers handlers);

    std::vector<ReceivedHttpRequest> Requests() const;
    // How many requests so far had this path.
    std::size_t RequestsTo(std::string_view path) const;
    std::size_t AcceptedConnections() const;
    // Each connection accepted from now on waits this long before its TLS handshake.
    void SetConnectionDelay(std::chrono::milliseconds delay);
    // Off: each WebSocket accepted from now on reads the client's messages and records its close frame,
    // but never answers a close frame (nor a ping), so the client ends the connection alone.
    void AnswerCloseFrames(bool answer);
    // Closes the listener (connections are refused) and opens it again on the same port.
    void PauseListening();
    void ResumeListening();
    std::size_t FailedHandshakes() const;
    // The WebSocket accepted after the ones already returned by it; null after the timeout.
    std::shared_ptr<WebSocketPeer> WaitForWebSocket(std::chrono::milliseconds timeout);
    // Waits until the number of failed handshakes reaches count; false after the timeout.
    bool WaitForFailedHandshakes(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    class Implementation;
    std::shared_ptr<Implementation> implementation_;
};

}  // namespace vantora::test
