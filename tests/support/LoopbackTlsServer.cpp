// Index of this file (the WebSockets themselves are in LoopbackWebSocketSession)
// - Header helpers
// - Received requests
// - Implementation: connections (TLS, HTTP handlers, WebSocket upgrades), accept loop, scripted behaviours
// - The public interface

#include "support/LoopbackTlsServer.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "support/LoopbackWebSocketFrames.h"
#include "support/LoopbackWebSocketSession.h"
#include "support/TestCertificates.h"

namespace vantora::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Request = http::request<http::string_body>;

// Compares header names without regard to case, one byte at a time through std::tolower on
// unsigned values; strings of different lengths never match.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Requires HTTP/1.1 or later, a GET, and the tokens upgrade and websocket in the Connection and
// Upgrade headers; Beast's token_list compares these tokens without regard to case.
bool IsUpgrade(const Request& request) {
    return request.version() >= 11 && request.method() == http::verb::get &&
           http::token_list{request[http::field::connection]}.exists("upgrade") &&
           http::token_list{request[http::field::upgrade]}.exists("websocket");
}

// Takes the reason phrase from Beast's table; for example, 404 gives "HTTP/1.1 404 Not Found\r\n".
std::string StatusLine(int status) {
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
}

}  // namespace

// Returns the value of the first header whose name matches in any case. An absent header and an
// empty one both give an empty string; HasHeader tells them apart.
std::string ReceivedHttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return {};
}

bool ReceivedHttpRequest::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& header) { return SameName(header.first, name); });
}

class LoopbackTlsServer::Implementation {
public:
    // One accepted connection: TLS, then HTTP requests kept alive as the client asks, or a WebSocket.
    class Connection : public std::enable_shared_from_this<Connection> {
    public:
        // The stream and timer are bound to the server's io_context and TLS context. The
        // connection lives while any pending callback holds shared_from_this or the server's
        // connections list holds it.
        Connection(Implementation& server, tcp::socket socket)
            : server(server), stream(std::move(socket), server.tls), timer(server.io) {}

        // A failed handshake is counted, which wakes WaitForFailedHandshakes, and nothing further
        // is scheduled on that connection.
        void Start() {
            stream.async_handshake(asio::ssl::stream_base::server,
                                   [self = shared_from_this()](const boost::system::error_code& error) {
                                       if (error) {
                                           self->server.CountFailedHandshake();
                                           return;
                                       }
                                       self->ReadRequest();
                                   });
        }

        void ReadRequest() {
            // Each request gets a fresh parser, because a Beast parser handles one message; the
            // body limit is 1 << 20 = 1048576 bytes. The buffer is kept across requests, so bytes
            // read past one request begin the next.
            parser.emplace();
            parser->body_limit(1 << 20);
            http::async_read(stream, buffer, *parser,
                             [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                 // On a read error, including the client closing, nothing is
                                 // scheduled and the connection goes idle.
                                 if (!error) {
                                     self->Dispatch();
                                 }
                             });
        }

        void Dispatch() {
            // Beast derives keep-alive from the request: HTTP/1.1 unless it sends Connection:
            // close, HTTP/1.0 only if it sends keep-alive.
            auto request = parser->release();
            keepAlive = request.keep_alive();
            ReceivedHttpRequest received;
            received.at = std::chrono::steady_clock::now();
            received.method = std::string(request.method_string());
            received.target = std::string(request.target());
            // The path drops the query, so /a?b=1 gives /a; without a '?', find returns npos and
            // substr keeps the whole target.
            received.path = received.target.substr(0, received.target.find('?'));
            for (const auto& field : request) {
                received.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            }
            received.body = request.body();
            // Only an upgrade to a path with WebSocket handlers goes to Upgrade, and it is left
            // out of the request log. Any other upgrade is handled as plain HTTP.
            if (IsUpgrade(request)) {
                if (auto handlers = server.WebSocketHandlersFor(received.path)) {
                    Upgrade(request, std::move(received), std::move(*handlers));
                    return;
                }
            }
            server.Record(received);
            HttpReply reply;
            if (auto handler = server.HttpHandlerFor(received.path)) {
                reply = handler(received);
            } else {
                reply.status = 404;
            }
            // The reply waits reply.delay on the connection's timer, so even a zero delay is sent
            // from a later handler. Abort cancels the timer, which drops a reply that is still
            // pending.
            timer.expires_after(reply.delay);
            timer.async_wait(
                [self = shared_from_this(), reply = std::move(reply)](const boost::system::error_code& error) {
                    if (!error) {
                        self->Reply(reply);
                    }
                });
        }

        void Reply(const HttpReply& reply) {
            if (reply.hangBeforeReply) {
                return;  // kept open by the server's list until it stops
            }
            output = StatusLine(reply.status);
            for (const auto& [name, value] : reply.headers) {
                output += name + ": " + value + "\r\n";
            }
            const bool closes = std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto& header) {
                return SameName(header.first, "Connection") && SameName(header.second, "close");
            });
            // The connection reads again only when the client asked for keep-alive, the length is
            // declared, the reply does not carry Connection: close and no drop was asked for.
            // Without a declared length, only the end of the connection marks where the body
            // stops.
            const bool again = keepAlive && reply.declareLength && !closes && !reply.dropAfterReply;
            if (reply.declareLength) {
                output += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            }
            // Connection: close is added whenever the connection will not be reused, unless the
            // reply drops after sending. For example, keep-alive with declareLength false gets
            // Connection: close and a body ended by the TLS shutdown.
            output += again || reply.dropAfterReply ? "\r\n" : "Connection: close\r\n\r\n";
            // hangAfterBodyBytes cuts the body short: a 10-byte body with a value of 4 sends 4
            // bytes under a Content-Length of 10 and then leaves the connection open.
            const std::size_t bodyBytes =
                std::min(reply.body.size(), reply.hangAfterBodyBytes.value_or(reply.body.size()));
            output.append(reply.body, 0, bodyBytes);
            const bool hang = reply.hangAfterBodyBytes.has_value();
            asio::async_write(
                stream, asio::buffer(output),
                [self = shared_from_this(), hang, again](const boost::system::error_code& error, std::size_t) {
                    // After a cut body nothing more happens. A dropAfterReply reply has again
                    // false, so it falls through to the shutdown and Abort.
                    if (error || hang) {
                        return;
                    }
                    if (again) {
                        self->ReadRequest();
                        return;
                    }
                    // close_notify marks the end of a body without a declared length.
                    self->stream.async_shutdown([self](const boost::system::error_code&) { self->Abort(); });
                });
        }

        // Requires a Sec-WebSocket-Key and version 13. Anything else gets a 400 through Reply,
        // whose keep-alive follows the upgrade request.
        void Upgrade(const Request& request, ReceivedHttpRequest received, WebSocketHandlers handlers) {
            const auto key = request[http::field::sec_websocket_key];
            if (key.empty() || request[http::field::sec_websocket_version] != "13") {
                Reply(HttpReply{.status = 400, .body = "not a WebSocket version 13 upgrade"});
                return;
            }
            // The accept value is derived from the client's key; the key view is copied into a
            // string here, while the request is still alive.
            output = StatusLine(101) + "Upgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: " +
                     WebSocketAcceptValue(std::string_view(key.data(), key.size())) + "\r\n\r\n";
            asio::async_write(
                stream, asio::buffer(output),
                [self = shared_from_this(), received = std::move(received), handlers = std::move(handlers)](
                    const boost::system::error_code& error, std::size_t) mutable {
                    if (!error) {
                        self->Open(std::move(received), std::move(handlers));
                    }
                });
        }

        void Open(ReceivedHttpRequest received, WebSocketHandlers handlers) {
            // The stream moves into the session together with any bytes already read past the
            // upgrade request, so frames the client sent right after the handshake are kept. The
            // session takes the close-answer setting as it stands at this moment.
            peer = LoopbackWebSocketSession::Create(std::move(stream), beast::buffers_to_string(buffer.data()),
                                                    std::move(received), std::move(handlers), server.ClosesAnswered());
            peer->Open();
            // The peer is registered for WaitForWebSocket after Open and before reading starts.
            server.AddPeer(peer->Peer());
            peer->StartReading();
        }

        // Cancels any pending delayed start or reply. A WebSocket is ended by its session; a plain
        // connection is ended by closing its socket with no TLS shutdown.
        void Abort() {
            timer.cancel();
            if (peer) {
                peer->Abort();
            } else {
                boost::system::error_code ignored;
                stream.lowest_layer().close(ignored);
            }
        }

        Implementation& server;
        LoopbackTlsStream stream;
        asio::steady_timer timer;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<http::string_body>> parser;
        bool keepAlive = false;
        std::string output;
        std::shared_ptr<LoopbackWebSocketSession> peer;
    };

    explicit Implementation(Certificate certificate)
        : authority("Vantora Test CA"),
          tls(asio::ssl::context::tls_server),
          acceptor(io),
          guard(asio::make_work_guard(io)) {
        PemIdentity identity;
        if (certificate == Certificate::OtherHost) {
            identity = authority.IssueServerCertificate({"other.example"}, {});
        } else if (certificate == Certificate::UntrustedIssuer) {
            identity =
                TestCertificateAuthority("Untrusted Test CA").IssueServerCertificate({"localhost"}, {"127.0.0.1"});
        } else {
            identity = authority.IssueServerCertificate({"localhost"}, {"127.0.0.1"});
        }
        tls.use_certificate_chain(asio::buffer(identity.certificate));
        tls.use_private_key(asio::buffer(identity.privateKey), asio::ssl::context::pem);
        // Port 0 lets the system pick a free port, which is read back into port; reuse_address
        // lets ResumeListening bind that port again.
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        Accept();
        // The work guard keeps io.run going with no pending work, for example while listening is
        // paused, until Stop resets it.
        thread = std::thread([this] { io.run(); });
    }

    void Stop() {
        // The acceptor is closed and connections aborted on the server thread, which alone touches
        // connections. Resetting the guard then lets run return once no work remains, and join
        // waits for that.
        asio::post(io, [this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            for (const auto& connection : connections) {
                connection->Abort();
            }
            connections.clear();
        });
        guard.reset();
        thread.join();
    }

    void Accept() {
        // Every accepted socket stays in connections until Stop. An accept error, as happens when
        // the acceptor closes, ends the loop until ResumeListening calls Accept again.
        acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            if (error) {
                return;
            }
            auto connection = std::make_shared<Connection>(*this, std::move(socket));
            connections.push_back(connection);
            // The delay is read under the lock at each accept, so SetConnectionDelay affects only
            // later connections; the delay postpones even the TLS handshake.
            std::chrono::milliseconds delay{0};
            {
                std::lock_guard lock(mutex);
                ++accepted;
                delay = connectionDelay;
            }
            if (delay.count() > 0) {
                connection->timer.expires_after(delay);
                connection->timer.async_wait([connection](const boost::system::error_code& error) {
                    if (!error) {
                        connection->Start();
                    }
                });
            } else {
                connection->Start();
            }
            // Re-arms the accept, so one connection is accepted at a time.
            Accept();
        });
    }

    // Runs work on the server thread and waits for it.
    void RunAndWait(std::function<void()> work) {
        // Blocks the caller until work has run on the server thread, which keeps the captured
        // references valid. It must be called from another thread, because the server thread would
        // wait on itself.
        std::promise<void> done;
        asio::post(io, [&work, &done] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    // These accessors take the lock because the server thread reads and writes state that the test
    // thread also reads or sets.
    bool ClosesAnswered() {
        std::lock_guard lock(mutex);
        return answerCloses;
    }
    void CountFailedHandshake() {
        {
            std::lock_guard lock(mutex);
            ++failedHandshakes;
        }
        changed.notify_all();
    }
    void Record(const ReceivedHttpRequest& request) {
        std::lock_guard lock(mutex);
        requests.push_back(request);
    }
    void AddPeer(std::shared_ptr<WebSocketPeer> peer) {
        {
            std::lock_guard lock(mutex);
            peers.push_back(std::move(peer));
        }
        changed.notify_all();
    }
    // Copies the handler out under the lock, so it runs without the mutex held; an empty
    // HttpHandler means none is set.
    HttpHandler HttpHandlerFor(const std::string& path) {
        std::lock_guard lock(mutex);
        const auto found = httpHandlers.find(path);
        return found == httpHandlers.end() ? HttpHandler() : found->second;
    }
    std::optional<WebSocketHandlers> WebSocketHandlersFor(const std::string& path) {
        std::lock_guard lock(mutex);
        const auto found = webSocketHandlers.find(path);
        return found == webSocketHandlers.end() ? std::nullopt : std::optional(found->second);
    }

    TestCertificateAuthority authority;
    asio::io_context io;
    asio::ssl::context tls;
    tcp::acceptor acceptor;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::uint16_t port = 0;
    std::vector<std::shared_ptr<Connection>> connections;  // server thread only

    // Guards the fields below, which the test thread and the server thread share; changed is
    // notified when a peer is added or a handshake fails.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, HttpHandler> httpHandlers;
    std::map<std::string, WebSocketHandlers> webSocketHandlers;
    std::vector<ReceivedHttpRequest> requests;
    std::size_t accepted = 0;
    std::chrono::milliseconds connectionDelay{0};
    bool answerCloses = true;
    std::size_t failedHandshakes = 0;
    std::vector<std::shared_ptr<WebSocketPeer>> peers;
    // Counts peers already returned by WaitForWebSocket, so each peer is returned once, in the
    // order it arrived.
    std::size_t peersReturned = 0;
    std::thread thread;
};

LoopbackTlsServer::LoopbackTlsServer(Certificate certificate)
    : implementation_(std::make_shared<Implementation>(certificate)) {}

LoopbackTlsServer::~LoopbackTlsServer() {
    implementation_->Stop();
}

const std::string& LoopbackTlsServer::TrustedCertificateAuthority() const {
    return implementation_->authority.CertificatePem();
}

std::uint16_t LoopbackTlsServer::Port() const {
    return implementation_->port;
}

// Uses localhost, the name the default certificate is issued for.
std::string LoopbackTlsServer::Origin(std::string_view scheme) const {
    return std::string(scheme) + "://localhost:" + std::to_string(implementation_->port);
}

// Handlers may be set or replaced at any time; each request looks up its handler when it arrives.
void LoopbackTlsServer::HandleHttp(std::string path, HttpHandler handler) {
    std::lock_guard lock(implementation_->mutex);
    implementation_->httpHandlers[std::move(path)] = std::move(handler);
}

void LoopbackTlsServer::HandleWebSocket(std::string path, WebSocketHandlers handlers) {
    std::lock_guard lock(implementation_->mutex);
    implementation_->webSocketHandlers[std::move(path)] = std::move(handlers);
}

std::vector<ReceivedHttpRequest> LoopbackTlsServer::Requests() const {
    std::lock_guard lock(implementation_->mutex);
    return implementation_->requests;
}

// Matches the exact path with the query left out.
std::size_t LoopbackTlsServer::RequestsTo(std::string_view path) const {
    std::lock_guard lock(implementation_->mutex);
    return static_cast<std::size_t>(std::count_if(implementation_->requests.begin(), implementation_->requests.end(),
                                                  [path](const auto& request) { return request.path == path; }));
}

std::size_t LoopbackTlsServer::AcceptedConnections() const {
    std::lock_guard lock(implementation_->mutex);
    return implementation_->accepted;
}

void LoopbackTlsServer::SetConnectionDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(implementation_->mutex);
    implementation_->connectionDelay = delay;
}

void LoopbackTlsServer::AnswerCloseFrames(bool answer) {
    std::lock_guard lock(implementation_->mutex);
    implementation_->answerCloses = answer;
}

// With the acceptor closed, new connections to the port find no listener, while existing
// connections keep running.
void LoopbackTlsServer::PauseListening() {
    auto& self = *implementation_;
    self.RunAndWait([&self] {
        boost::system::error_code ignored;
        self.acceptor.close(ignored);
    });
}

// Binds the same port again, so Port and Origin stay valid, and restarts the accept loop.
void LoopbackTlsServer::ResumeListening() {
    auto& self = *implementation_;
    self.RunAndWait([&self] {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), self.port);
        self.acceptor.open(endpoint.protocol());
        self.acceptor.set_option(tcp::acceptor::reuse_address(true));
        self.acceptor.bind(endpoint);
        self.acceptor.listen();
        self.Accept();
    });
}

std::size_t LoopbackTlsServer::FailedHandshakes() const {
    std::lock_guard lock(implementation_->mutex);
    return implementation_->failedHandshakes;
}

std::shared_ptr<WebSocketPeer> LoopbackTlsServer::WaitForWebSocket(std::chrono::milliseconds timeout) {
    auto& self = *implementation_;
    std::unique_lock lock(self.mutex);
    // Waits for a peer that has not been returned yet; returns nullptr on timeout.
    if (!self.changed.wait_for(lock, timeout, [&self] { return self.peers.size() > self.peersReturned; })) {
        return nullptr;
    }
    return self.peers[self.peersReturned++];
}

// The count is cumulative since construction, so waiting for 2 after two failures returns true at
// once.
bool LoopbackTlsServer::WaitForFailedHandshakes(std::size_t count, std::chrono::milliseconds timeout) const {
    auto& self = *implementation_;
    std::unique_lock lock(self.mutex);
    return self.changed.wait_for(lock, timeout, [&self, count] { return self.failedHandshakes >= count; });
}

}  // namespace vantora::test
