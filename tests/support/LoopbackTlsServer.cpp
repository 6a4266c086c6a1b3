// Index of this file
// - Header helpers and the peer record
// - Received requests
// - Implementation: accept loop, TLS, HTTP handlers, WebSocket sessions, scripted behaviours
// - The public interface

#include "support/LoopbackTlsServer.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "support/TestCertificates.h"

namespace vantora::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string StatusLine(int status) {
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
}

// What a test sees of a WebSocket; outlives the connection.
struct PeerRecord {
    mutable std::mutex mutex;
    std::condition_variable changed;
    ReceivedHttpRequest upgrade;
    std::vector<std::string> received;
    std::size_t returned = 0;
    bool ended = false;                       // the reading side stopped
    std::optional<std::uint16_t> closeFrame;  // the code of the client's close frame, 1005 without one
};

}  // namespace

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
    // One WebSocket on the server thread.
    class PeerSession : public std::enable_shared_from_this<PeerSession> {
    public:
        PeerSession(TlsStream stream, std::shared_ptr<PeerRecord> record, WebSocketHandlers handlers)
            : socket(std::move(stream)), record(std::move(record)), handlers(std::move(handlers)) {}

        // Sends and closes go out in the order they were asked for.
        struct Write {
            std::string text;
            std::optional<std::uint16_t> close;
        };
        void Queue(Write write) {
            writes.push_back(std::move(write));
            if (writes.size() == 1) {
                WriteNext();
            }
        }
        void Send(std::string text) { Queue(Write{std::move(text), std::nullopt}); }
        void Close(std::uint16_t status) { Queue(Write{std::string(), status}); }
        void WriteNext() {
            if (const auto status = writes.front().close) {
                // Status 0 sends a close frame without a code.
                socket.async_close(*status == 0 ? websocket::close_reason() : websocket::close_reason(*status),
                                   [self = shared_from_this()](const boost::system::error_code&) {});
                return;
            }
            socket.async_write(asio::buffer(writes.front().text),
                               [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                   self->writes.pop_front();
                                   if (!error && !self->writes.empty()) {
                                       self->WriteNext();
                                   }
                               });
        }
        void Read() {
            socket.async_read(buffer, [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                if (error) {
                    std::optional<std::uint16_t> closeFrame;
                    if (error == websocket::error::closed) {
                        const auto code = self->socket.reason().code;
                        closeFrame = code == websocket::close_code::none ? std::uint16_t{1005}
                                                                         : static_cast<std::uint16_t>(code);
                    }
                    self->Ended(closeFrame);
                    return;
                }
                std::string text = beast::buffers_to_string(self->buffer.data());
                self->buffer.consume(self->buffer.size());
                self->Received(std::move(text));
                self->Read();
            });
        }

        // Reads the client's frames past Beast, which would answer a close frame by itself.
        void ReadUnanswering() {
            const auto start = raw.size();
            raw.resize(start + 16384);
            socket.next_layer().async_read_some(
                asio::buffer(raw.data() + start, 16384),
                [self = shared_from_this(), start](const boost::system::error_code& error, std::size_t read) {
                    self->raw.resize(start + read);
                    if (error) {
                        self->Ended(std::nullopt);
                        return;
                    }
                    self->TakeRawFrames();
                    self->ReadUnanswering();
                });
        }

        // Takes the whole frames off the front of raw: text makes messages, a close frame is recorded,
        // nothing is answered.
        void TakeRawFrames() {
            for (;;) {
                const auto byte = [this](std::size_t at) { return static_cast<unsigned char>(raw[at]); };
                if (raw.size() < 2) {
                    return;
                }
                std::size_t header = 2;
                std::uint64_t length = byte(1) & 0x7Fu;
                const std::size_t lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
                if (raw.size() < header + lengthBytes) {
                    return;
                }
                if (lengthBytes != 0) {
                    length = 0;
                    for (std::size_t i = 0; i < lengthBytes; ++i) {
                        length = (length << 8) | byte(header + i);
                    }
                    header += lengthBytes;
                }
                const bool masked = (byte(1) & 0x80u) != 0;
                const std::size_t maskAt = header;
                header += masked ? 4 : 0;
                if (raw.size() < header || raw.size() - header < length) {
                    return;
                }
                std::string payload = raw.substr(header, static_cast<std::size_t>(length));
                for (std::size_t i = 0; masked && i < payload.size(); ++i) {
                    payload[i] = static_cast<char>(payload[i] ^ raw[maskAt + i % 4]);
                }
                const unsigned opcode = byte(0) & 0x0Fu;
                const bool final = (byte(0) & 0x80u) != 0;
                raw.erase(0, header + static_cast<std::size_t>(length));
                if (opcode == 0x8) {
                    const std::uint16_t code =
                        payload.size() >= 2 ? static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 |
                                                                         static_cast<unsigned char>(payload[1]))
                                            : std::uint16_t{1005};
                    std::lock_guard lock(record->mutex);
                    record->closeFrame = code;
                } else if (opcode == 0x0 || opcode == 0x1) {
                    partial += payload;
                    if (final) {
                        Received(std::exchange(partial, std::string()));
                    }
                }
            }
        }

        void Received(std::string text) {
            {
                std::lock_guard lock(record->mutex);
                record->received.push_back(text);
            }
            record->changed.notify_all();
            if (handlers.onMessage) {
                handlers.onMessage(*handle, text);
            }
        }

        void Ended(std::optional<std::uint16_t> closeFrame) {
            {
                std::lock_guard lock(record->mutex);
                record->ended = true;
                if (closeFrame) {
                    record->closeFrame = closeFrame;
                }
            }
            record->changed.notify_all();
        }
        void Abort() {
            boost::system::error_code ignored;
            beast::get_lowest_layer(socket).socket().close(ignored);
        }

        websocket::stream<TlsStream, false> socket;  // no permessage-deflate, as the client
        beast::flat_buffer buffer;
        std::string raw;      // frames not yet taken, when closes go unanswered
        std::string partial;  // the message whose last frame has not come yet
        std::deque<Write> writes;
        std::shared_ptr<PeerRecord> record;
        WebSocketHandlers handlers;
        std::shared_ptr<WebSocketPeer> handle;
    };

    class PeerHandle final : public WebSocketPeer {
    public:
        PeerHandle(std::weak_ptr<PeerSession> session, std::shared_ptr<PeerRecord> record,
                   asio::any_io_executor executor)
            : session_(std::move(session)), record_(std::move(record)), executor_(std::move(executor)) {}

        void Send(std::string text) override {
            Run([text = std::move(text)](PeerSession& session) mutable { session.Send(std::move(text)); });
        }
        void Close(std::uint16_t status) override {
            Run([status](PeerSession& session) { session.Close(status); });
        }
        const ReceivedHttpRequest& Upgrade() const override { return record_->upgrade; }
        std::vector<std::string> Received() const override {
            std::lock_guard lock(record_->mutex);
            return record_->received;
        }
        std::optional<std::string> WaitForMessage(std::chrono::milliseconds timeout) override {
            std::unique_lock lock(record_->mutex);
            if (!record_->changed.wait_for(lock, timeout,
                                           [this] { return record_->received.size() > record_->returned; })) {
                return std::nullopt;
            }
            return record_->received[record_->returned++];
        }
        std::optional<std::uint16_t> WaitForEnd(std::chrono::milliseconds timeout) override {
            std::unique_lock lock(record_->mutex);
            if (!record_->changed.wait_for(lock, timeout, [this] { return record_->ended; })) {
                return std::nullopt;
            }
            return record_->closeFrame.value_or(0);
        }

    private:
        template <typename Work>
        void Run(Work work) {
            if (const auto session = session_.lock()) {
                asio::post(executor_, [weak = session_, work = std::move(work)]() mutable {
                    if (const auto session = weak.lock()) {
                        work(*session);
                    }
                });
            }
        }
        std::weak_ptr<PeerSession> session_;
        std::shared_ptr<PeerRecord> record_;
        asio::any_io_executor executor_;
    };

    // One accepted connection: TLS, then HTTP requests kept alive as the client asks, or a WebSocket.
    class Connection : public std::enable_shared_from_this<Connection> {
    public:
        Connection(Implementation& server, tcp::socket socket)
            : server(server), stream(beast::tcp_stream(std::move(socket)), server.tls), timer(server.io) {}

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
            parser.emplace();
            parser->body_limit(1 << 20);
            http::async_read(stream, buffer, *parser,
                             [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                 if (!error) {
                                     self->Dispatch();
                                 }
                             });
        }

        void Dispatch() {
            auto request = parser->release();
            keepAlive = request.keep_alive();
            ReceivedHttpRequest received;
            received.at = std::chrono::steady_clock::now();
            received.method = std::string(request.method_string());
            received.target = std::string(request.target());
            received.path = received.target.substr(0, received.target.find('?'));
            for (const auto& field : request) {
                received.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            }
            received.body = request.body();
            if (websocket::is_upgrade(request)) {
                if (auto handlers = server.WebSocketHandlersFor(received.path)) {
                    Upgrade(std::move(request), std::move(received), std::move(*handlers));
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
            const bool again = keepAlive && reply.declareLength && !closes && !reply.dropAfterReply;
            if (reply.declareLength) {
                output += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            }
            output += again || reply.dropAfterReply ? "\r\n" : "Connection: close\r\n\r\n";
            const std::size_t bodyBytes =
                std::min(reply.body.size(), reply.hangAfterBodyBytes.value_or(reply.body.size()));
            output.append(reply.body, 0, bodyBytes);
            const bool hang = reply.hangAfterBodyBytes.has_value();
            asio::async_write(
                stream, asio::buffer(output),
                [self = shared_from_this(), hang, again](const boost::system::error_code& error, std::size_t) {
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

        void Upgrade(http::request<http::string_body> request, ReceivedHttpRequest received,
                     WebSocketHandlers handlers) {
            auto record = std::make_shared<PeerRecord>();
            record->upgrade = std::move(received);
            auto session = std::make_shared<PeerSession>(std::move(stream), record, std::move(handlers));
            session->handle = std::make_shared<PeerHandle>(session, record, session->socket.get_executor());
            peer = session;
            session->socket.async_accept(
                request, [session, this, self = shared_from_this()](const boost::system::error_code& error) {
                    if (error) {
                        return;
                    }
                    if (session->handlers.onOpen) {
                        session->handlers.onOpen(*session->handle);
                    }
                    server.AddPeer(session->handle);
                    if (session->handlers.silent) {
                        return;
                    }
                    if (server.ClosesAnswered()) {
                        session->Read();
                    } else {
                        session->ReadUnanswering();
                    }
                });
        }

        void Abort() {
            timer.cancel();
            if (peer) {
                peer->Abort();
            } else {
                boost::system::error_code ignored;
                beast::get_lowest_layer(stream).socket().close(ignored);
            }
        }

        Implementation& server;
        TlsStream stream;
        asio::steady_timer timer;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<http::string_body>> parser;
        bool keepAlive = false;
        std::string output;
        std::shared_ptr<PeerSession> peer;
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
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        Accept();
        thread = std::thread([this] { io.run(); });
    }

    void Stop() {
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
        acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            if (error) {
                return;
            }
            auto connection = std::make_shared<Connection>(*this, std::move(socket));
            connections.push_back(connection);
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
            Accept();
        });
    }

    // Runs work on the server thread and waits for it.
    void RunAndWait(std::function<void()> work) {
        std::promise<void> done;
        asio::post(io, [&work, &done] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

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

std::string LoopbackTlsServer::Origin(std::string_view scheme) const {
    return std::string(scheme) + "://localhost:" + std::to_string(implementation_->port);
}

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

void LoopbackTlsServer::PauseListening() {
    auto& self = *implementation_;
    self.RunAndWait([&self] {
        boost::system::error_code ignored;
        self.acceptor.close(ignored);
    });
}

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
    if (!self.changed.wait_for(lock, timeout, [&self] { return self.peers.size() > self.peersReturned; })) {
        return nullptr;
    }
    return self.peers[self.peersReturned++];
}

bool LoopbackTlsServer::WaitForFailedHandshakes(std::size_t count, std::chrono::milliseconds timeout) const {
    auto& self = *implementation_;
    std::unique_lock lock(self.mutex);
    return self.changed.wait_for(lock, timeout, [&self, count] { return self.failedHandshakes >= count; });
}

}  // namespace vantora::test
