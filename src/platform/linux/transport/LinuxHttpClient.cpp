// The HTTPS client: one I/O thread per client, one kept connection per origin.
// Sections: ClientState (picks a kept or new connection per request, finds the connection a cancel
// means); Connection (lookup, connect, TLS, one exchange at a time, keeping itself when its answer was
// read to the end); LinuxHttpInputStream and LinuxHttpResponse (what callers hold); SerializeRequest;
// LinuxHttpClient (the HttpClient itself).

// GCC 12 with the sanitizers reports Beast's optional content length as maybe uninitialized (a false
// positive inside the Beast parser). Clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "broker/BrokerTransport.h"
#include "broker/SensitiveString.h"
#include "platform/linux/transport/LinuxHostResolver.h"
#include "platform/linux/transport/LinuxIoThread.h"
#include "platform/linux/transport/LinuxSystemError.h"
#include "platform/linux/transport/LinuxTlsClient.h"
#include "platform/linux/transport/LinuxTlsConnect.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "platform/linux/transport/WipingAllocator.h"

namespace vantora::platform::linux {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using broker::sensitive::SensitiveString;
using broker::sensitive::WipedBytes;
using broker::transport::AsyncInfo;
using broker::transport::AsyncOperation;
using broker::transport::HttpInputStream;
using broker::transport::HttpMethod;
using broker::transport::HttpRequestMessage;
using broker::transport::HttpResponseMessage;

using ResponseOperation = AsyncOperation<std::shared_ptr<HttpResponseMessage>>;
using ReadOperation = AsyncOperation<std::size_t>;
using WipingFlatBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;

class Connection;

struct ClientState {
    ClientState(const LinuxTransportDependencies& dependencies)
        : dependencies(dependencies), tls(MakeClientTlsContext(dependencies.additionalCertificateAuthorities)) {}

    // Sends on the idle connection kept for the request's origin, or on a new one. I/O thread only.
    void Dispatch(const std::shared_ptr<ClientState>& self, std::shared_ptr<ResponseOperation> operation,
                  SecureEndpoint endpoint, SensitiveString request, bool mayReuse);
    // A connection whose response was read to its end and that the server keeps open.
    void KeepIdle(const std::shared_ptr<Connection>& connection);
    void Abort(const AsyncInfo* operation);
    void AbortAll();

    const LinuxTransportDependencies dependencies;
    asio::ssl::context tls;
    LinuxIoThread io;
    // I/O thread only: every connection with I/O that a cancel may have to end, and the one idle
    // connection kept per origin ("host:port").
    std::vector<std::weak_ptr<Connection>> connections;
    std::map<std::string, std::shared_ptr<Connection>> idle;
};

std::string OriginKey(const SecureEndpoint& endpoint) {
    return endpoint.host + ':' + endpoint.port;
}

// Runs the release of a connection on the I/O thread, where its I/O objects live, while that runs.
void ReleaseOnIoThread(std::shared_ptr<Connection> connection);

// One TLS connection to one origin; it carries one exchange (request and response) at a time and is kept
// for the next exchange while it stays good. Touched only on the I/O thread.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<ClientState> client, SecureEndpoint endpoint)
        : client_(std::move(client)), endpoint_(std::move(endpoint)), stream_(client_->io.Context(), client_->tls) {}

    ~Connection() { broker::sensitive::SecureZero(chunk_.data(), chunk_.size()); }

    const SecureEndpoint& Endpoint() const { return endpoint_; }
    bool Usable() const { return !broken_ && !active_ && opened_; }
    std::uint64_t Exchange() const { return exchange_; }

    void Send(std::shared_ptr<ResponseOperation> operation, SensitiveString request) {
        request_ = std::move(request);
        if (!Begin(operation)) {
            return;
        }
        ++exchange_;
        parser_.emplace();
        parser_->body_limit(boost::none);
        received_ = false;
        if (opened_) {
            reused_ = true;
            WriteRequest(operation);
            return;
        }
        const bool started = OpenTlsConnection(
            stream_, endpoint_, client_->dependencies,
            [weak = std::weak_ptr<ClientState>(client_)](std::function<void()> work) {
                const auto client = weak.lock();
                return client && client->io.Post(std::move(work));
            },
            // Every step keeps the connection, the lookup too; a result refused by a stopped client releases
            // it on the lookup's thread, after the I/O thread has ended.
            [self = shared_from_this(), operation](const boost::system::error_code& error) {
                return self->Continue(operation, error) ? self : nullptr;
            },
            [](Connection& connection) -> TlsTcpStream& { return connection.stream_; },
            [operation](const std::shared_ptr<Connection>& self) {
                self->opened_ = true;
                self->WriteRequest(operation);
            });
        if (!started) {
            active_.reset();
            Shutdown();
            operation->Fail(std::nullopt);
        }
    }

    // Reads body bytes of the given exchange; an exchange already read to its end reads as ended.
    void Read(std::shared_ptr<ReadOperation> operation, std::shared_ptr<WipedBytes> buffer, std::uint64_t exchange) {
        if (exchange != exchange_) {
            operation->Complete(0);
            return;
        }
        if (!Begin(operation)) {
            return;
        }
        if (parser_->is_done()) {
            Finish(operation, buffer, 0);
            return;
        }
        const std::size_t capacity = std::min<std::size_t>(buffer->Capacity(), chunk_.size());
        parser_->get().body().data = chunk_.data();
        parser_->get().body().size = capacity;
        parser_->get().body().more = true;
        ReadSome(operation, buffer, capacity);
    }

    // Hands over whatever body bytes arrived, as soon as there are some.
    void ReadSome(const std::shared_ptr<ReadOperation>& operation, const std::shared_ptr<WipedBytes>& buffer,
                  std::size_t capacity) {
        beast::get_lowest_layer(stream_).expires_after(client_->dependencies.responseTimeout);
        http::async_read_some(
            stream_, buffer_, *parser_,
            [self = shared_from_this(), operation, buffer, capacity](boost::system::error_code error, std::size_t) {
                if (error == http::error::need_buffer) {
                    error = {};
                }
                if (!self->Continue(operation, error)) {
                    return;
                }
                const std::size_t length = capacity - self->parser_->get().body().size;
                if (length == 0 && !self->parser_->is_done()) {
                    self->ReadSome(operation, buffer, capacity);
                    return;
                }
                self->Finish(operation, buffer, length);
            });
    }

    // Called through a cancel hook: ends this operation's I/O, never a later operation's.
    void Abort(const AsyncInfo* operation) {
        if (active_ == nullptr || active_.get() != operation) {
            return;
        }
        active_.reset();
        Shutdown();
    }

    // The client is going away: end whatever is in flight.
    void AbortAll() {
        if (const auto active = std::move(active_)) {
            active->Cancel();
        }
        Shutdown();
    }

    int Status() const { return static_cast<int>(parser_->get().result_int()); }
    std::optional<std::uint64_t> ContentLength() const {
        const auto length = parser_->content_length();
        return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> Headers() const {
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& field : parser_->get()) {
            headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        return headers;
    }
    const std::shared_ptr<ClientState>& Client() const { return client_; }

private:
    template <typename Operation>
    bool Begin(const std::shared_ptr<Operation>& operation) {
        if (broken_ || active_) {
            // An earlier operation was abandoned part way: this connection is of no further use.
            operation->Fail(std::nullopt);
            return false;
        }
        active_ = operation;
        return true;
    }

    // False when the step failed or its operation was abandoned; the failure is then reported.
    template <typename Operation>
    bool Continue(const std::shared_ptr<Operation>& operation, const boost::system::error_code& error) {
        if (active_.get() != operation.get()) {
            return false;
        }
        if (error) {
            active_.reset();
            Shutdown();
            if constexpr (std::is_same_v<Operation, ResponseOperation>) {
                // A kept connection the server has closed meanwhile: the request goes out again on a
                // new one, as long as nothing of its answer came back.
                if (reused_ && !received_ && operation->IsStarted()) {
                    client_->Dispatch(client_, operation, endpoint_, std::move(request_), false);
                    return false;
                }
            }
            operation->Fail(SystemErrorOf(error));
            return false;
        }
        return operation->IsStarted();
    }

    void WriteRequest(std::shared_ptr<ResponseOperation> operation) {
        beast::get_lowest_layer(stream_).expires_after(client_->dependencies.responseTimeout);
        asio::async_write(stream_, asio::buffer(request_.data(), request_.size()),
                          [self = shared_from_this(), operation](const boost::system::error_code& error, std::size_t) {
                              if (self->Continue(operation, error)) {
                                  self->ReadHeader(operation);
                              }
                          });
    }

    void ReadHeader(std::shared_ptr<ResponseOperation> operation) {
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this(), operation](const boost::system::error_code& error, std::size_t) {
                self->received_ = self->parser_->got_some() || self->buffer_.size() > 0;
                if (self->Continue(operation, error)) {
                    self->request_.Reset();
                    self->active_.reset();
                    operation->Complete(self->MakeResponse());
                }
            });
    }

    void Finish(const std::shared_ptr<ReadOperation>& operation, const std::shared_ptr<WipedBytes>& buffer,
                std::size_t length) {
        active_.reset();
        if (parser_->is_done() && parser_->get().keep_alive()) {
            client_->KeepIdle(shared_from_this());
        }
        operation->CompleteWith([&] {
            std::copy(chunk_.data(), chunk_.data() + length, buffer->Data());
            buffer->SetLength(static_cast<std::uint32_t>(length));
            return length;
        });
        broker::sensitive::SecureZero(chunk_.data(), length);
    }

    std::shared_ptr<HttpResponseMessage> MakeResponse();

    void Shutdown() {
        broken_ = true;
        boost::system::error_code ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

    std::shared_ptr<ClientState> client_;
    SecureEndpoint endpoint_;
    TlsTcpStream stream_;
    WipingFlatBuffer buffer_;
    std::optional<http::response_parser<http::buffer_body>> parser_;
    SensitiveString request_;
    std::array<char, broker::transport::HttpChunkBytes> chunk_{};
    std::shared_ptr<AsyncInfo> active_;
    std::uint64_t exchange_ = 0;
    bool opened_ = false;    // the TLS handshake is done
    bool reused_ = false;    // the current exchange runs on a connection kept from an earlier one
    bool received_ = false;  // bytes of the current exchange's answer have arrived
    bool broken_ = false;
};

void ClientState::Dispatch(const std::shared_ptr<ClientState>& self, std::shared_ptr<ResponseOperation> operation,
                           SecureEndpoint endpoint, SensitiveString request, bool mayReuse) {
    std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
    std::shared_ptr<Connection> connection;
    const auto found = mayReuse ? idle.find(OriginKey(endpoint)) : idle.end();
    if (found != idle.end()) {
        connection = std::move(found->second);
        idle.erase(found);
        if (!connection->Usable()) {
            connection.reset();
        }
    }
    if (!connection) {
        connection = std::make_shared<Connection>(self, std::move(endpoint));
    }
    connections.push_back(connection);
    connection->Send(std::move(operation), std::move(request));
}

void ClientState::KeepIdle(const std::shared_ptr<Connection>& connection) {
    idle[OriginKey(connection->Endpoint())] = connection;
}

void ClientState::Abort(const AsyncInfo* operation) {
    for (const auto& weak : connections) {
        if (const auto connection = weak.lock()) {
            connection->Abort(operation);
        }
    }
}

void ClientState::AbortAll() {
    for (const auto& weak : connections) {
        if (const auto connection = weak.lock()) {
            connection->AbortAll();
        }
    }
    connections.clear();
    idle.clear();
}

void ReleaseOnIoThread(std::shared_ptr<Connection> connection) {
    if (!connection) {
        return;
    }
    const auto client = connection->Client();
    auto holder = std::make_shared<std::shared_ptr<Connection>>(std::move(connection));
    if (!client->io.Post([holder] { holder->reset(); })) {
        holder->reset();
    }
}

// A cancel finds the operation's connection on the I/O thread: the client picks it only there.
template <typename Operation>
void InstallAbortHook(const std::shared_ptr<Operation>& operation, const std::shared_ptr<ClientState>& client) {
    const AsyncInfo* identity = operation.get();
    operation->SetCancelHook([weak = std::weak_ptr<ClientState>(client), identity] {
        if (const auto client = weak.lock()) {
            client->io.Post([weak, identity] {
                if (const auto client = weak.lock()) {
                    client->Abort(identity);
                }
            });
        }
    });
}

class LinuxHttpInputStream final : public HttpInputStream {
public:
    explicit LinuxHttpInputStream(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)), exchange_(connection_->Exchange()) {}
    ~LinuxHttpInputStream() override { ReleaseOnIoThread(std::move(connection_)); }

    std::shared_ptr<ReadOperation> ReadAsync(std::shared_ptr<WipedBytes> buffer) override {
        auto operation = std::make_shared<ReadOperation>();
        if (!buffer || buffer->Capacity() == 0) {
            operation->Fail(std::nullopt);
            return operation;
        }
        InstallAbortHook(operation, connection_->Client());
        if (!connection_->Client()->io.Post([connection = connection_, operation, buffer, exchange = exchange_] {
                connection->Read(operation, buffer, exchange);
            })) {
            operation->Cancel();
        }
        return operation;
    }

private:
    std::shared_ptr<Connection> connection_;
    std::uint64_t exchange_;
};

class LinuxHttpResponse final : public HttpResponseMessage {
public:
    explicit LinuxHttpResponse(std::shared_ptr<Connection> connection)
        : status_(connection->Status()),
          contentLength_(connection->ContentLength()),
          headers_(connection->Headers()),
          stream_(std::make_shared<LinuxHttpInputStream>(std::move(connection))) {}

    int StatusCode() const override { return status_; }
    std::optional<std::uint64_t> ContentLength() const override { return contentLength_; }
    std::shared_ptr<AsyncOperation<std::shared_ptr<HttpInputStream>>> ReadAsInputStreamAsync() override {
        auto operation = std::make_shared<AsyncOperation<std::shared_ptr<HttpInputStream>>>();
        operation->Complete(stream_);
        return operation;
    }
    std::optional<std::string> Header(std::string_view name) const override {
        for (const auto& [key, value] : headers_) {
            if (boost::beast::iequals(key, name)) {
                return value;
            }
        }
        return std::nullopt;
    }

private:
    int status_;
    std::optional<std::uint64_t> contentLength_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::shared_ptr<HttpInputStream> stream_;
};

std::shared_ptr<HttpResponseMessage> Connection::MakeResponse() {
    return std::make_shared<LinuxHttpResponse>(shared_from_this());
}

bool IsReservedHeader(std::string_view name) {
    static constexpr std::string_view reserved[] = {"host", "content-length", "transfer-encoding", "connection"};
    for (const auto candidate : reserved) {
        if (name.size() == candidate.size() &&
            std::equal(name.begin(), name.end(), candidate.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
            return true;
        }
    }
    return false;
}

// The request's bytes, built in wiped storage because its headers and body may hold secrets.
std::optional<SensitiveString> SerializeRequest(const HttpRequestMessage& request, const SecureEndpoint& endpoint) {
    SensitiveString text;
    text.append(request.Method() == HttpMethod::Post ? "POST " : "GET ");
    text.append(endpoint.target);
    text.append(" HTTP/1.1\r\nHost: ");
    text.append(endpoint.hostHeader);
    text.append("\r\n");
    for (std::size_t i = 0; i < request.HeaderCount(); ++i) {
        if (IsReservedHeader(request.HeaderName(i))) {
            return std::nullopt;
        }
        text.append(request.HeaderName(i));
        text.append(": ");
        text.append(request.HeaderValue(i));
        text.append("\r\n");
    }
    if (request.HasContent() || request.Method() == HttpMethod::Post) {
        text.append("Content-Length: ");
        text.append(std::to_string(request.Content().size()));
        text.append("\r\n");
    }
    text.append("\r\n");
    text.append(request.Content());
    return text;
}

class LinuxHttpClient final : public broker::transport::HttpClient {
public:
    explicit LinuxHttpClient(const LinuxTransportDependencies& dependencies)
        : client_(std::make_shared<ClientState>(dependencies)) {}

    ~LinuxHttpClient() override {
        client_->io.Stop([client = client_.get()] { client->AbortAll(); });
    }

    std::shared_ptr<ResponseOperation> SendRequestAsync(const HttpRequestMessage& request) override {
        auto operation = std::make_shared<ResponseOperation>();
        auto endpoint = ParseSecureUrl(request.Url(), "https");
        std::optional<SensitiveString> bytes;
        if (endpoint) {
            bytes = SerializeRequest(request, *endpoint);
        }
        if (!bytes) {
            operation->Fail(std::nullopt);
            return operation;
        }
        InstallAbortHook(operation, client_);
        auto holder = std::make_shared<SensitiveString>(std::move(*bytes));
        auto endpointHolder = std::make_shared<SecureEndpoint>(std::move(*endpoint));
        // Only a GET takes a kept connection: it may go out a second time when the server closed that
        // connection meanwhile, which a POST (a one-time code, say) must not.
        const bool mayReuse = request.Method() == HttpMethod::Get;
        const bool posted = client_->io.Post([client = client_, operation, holder, endpointHolder, mayReuse]() mutable {
            client->Dispatch(client, operation, std::move(*endpointHolder), std::move(*holder), mayReuse);
        });
        if (!posted) {
            operation->Cancel();
        }
        return operation;
    }

private:
    std::shared_ptr<ClientState> client_;
};

}  // namespace
}  // namespace vantora::platform::linux

namespace vantora::platform::linux {

LinuxTransportDependencies DefaultTransportDependencies() {
    return LinuxTransportDependencies{};
}

std::unique_ptr<broker::transport::HttpClient> CreateLinuxHttpClient(const LinuxTransportDependencies& dependencies) {
    return std::make_unique<LinuxHttpClient>(dependencies);
}

}  // namespace vantora::platform::linux
