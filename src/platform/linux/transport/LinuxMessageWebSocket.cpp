#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cerrno>
#include <chrono>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "broker/SensitiveString.h"
#include "platform/linux/transport/LinuxHostResolver.h"
#include "platform/linux/transport/LinuxIoThread.h"
#include "platform/linux/transport/LinuxIoThreadReaper.h"
#include "platform/linux/transport/LinuxSystemError.h"
#include "platform/linux/transport/LinuxTlsClient.h"
#include "platform/linux/transport/LinuxTlsConnect.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "platform/linux/transport/WipingAllocator.h"

namespace vantora::platform::linux {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using broker::sensitive::SensitiveString;
using broker::transport::AsyncAction;
using broker::transport::AsyncInfo;
using broker::transport::AsyncOperation;
using broker::transport::MessageWebSocket;
using broker::transport::WebSocketMessageEvent;
using SendOperation = AsyncOperation<std::uint32_t>;
using Clock = std::chrono::steady_clock;

struct PendingSend {
    std::shared_ptr<SendOperation> operation;
    SensitiveString bytes;
};

// The connection of one socket; everything here runs on the socket's I/O thread. It may outlive the
// socket while its close handshake ends.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(const LinuxTransportDependencies& dependencies, const std::shared_ptr<LinuxIoThread>& io)
        : dependencies_(dependencies),
          io_(io),
          tls_(MakeClientTlsContext(dependencies.additionalCertificateAuthorities)),
          stream_(io->Context(), tls_),
          pingTimer_(io->Context()),
          idleTimer_(io->Context()) {}

    void Connect(std::shared_ptr<AsyncAction> operation, SecureEndpoint endpoint, std::uint32_t maxMessageSize,
                 MessageWebSocket::MessageReceivedHandler onMessage, MessageWebSocket::ClosedHandler onClosed) {
        if (state_ != State::Idle) {
            operation->Fail(std::nullopt);
            return;
        }
        state_ = State::Connecting;
        connect_ = operation;
        endpoint_ = std::move(endpoint);
        onMessage_ = std::move(onMessage);
        onClosed_ = std::move(onClosed);
        // The reads enforce the size, so an oversize message leaves the stream usable for a close frame:
        // Beast's own limit would fail the stream and could then report the teardown's outcome instead.
        stream_.read_message_max(0);
        maxMessageSize_ = maxMessageSize;
        buffer_.max_size(maxMessageSize_ + 1);
        stream_.text(true);
        const bool started = OpenTlsConnection(
            stream_.next_layer(), endpoint_, dependencies_,
            [weak = io_](std::function<void()> work) {
                const auto io = weak.lock();
                return io && io->Post(std::move(work));
            },
            // The lookup does not keep the session: one that went away meanwhile drops the result.
            [weak = weak_from_this()](const boost::system::error_code& error) {
                auto self = weak.lock();
                return self && !self->ConnectStepFailed(error) ? self : nullptr;
            },
            [](Session& session) -> TlsTcpStream& { return session.stream_.next_layer(); },
            [](const std::shared_ptr<Session>& self) { self->WebSocketHandshake(); });
        if (!started) {
            FailConnect(std::nullopt);
        }
    }

    void Send(std::shared_ptr<SendOperation> operation, SensitiveString bytes) {
        if (state_ != State::Open) {
            operation->Fail(std::nullopt);
            return;
        }
        sends_.push_back(PendingSend{std::move(operation), std::move(bytes)});
        if (sends_.size() == 1) {
            WriteNext();
        }
    }

    // Called through a cancel hook: ends the given operation's I/O and never a later operation's.
    void Abort(const AsyncInfo* operation) {
        if (connect_.get() == operation || (!sends_.empty() && sends_.front().operation.get() == operation)) {
            Shutdown();
            return;
        }
        std::erase_if(sends_, [operation](const PendingSend& send) { return send.operation.get() == operation; });
    }

    // A local close of an open connection says goodbye first: a close frame with 1000, and the peer's
    // answer awaited for at most the close time-out. Fires no handler; whatever waits ends as cancelled.
    void Close() { CloseWith(websocket::close_code::normal); }

    void CloseWith(websocket::close_code code) {
        if (state_ == State::Closing) {
            return;
        }
        if (state_ != State::Open) {
            Shutdown();
            return;
        }
        state_ = State::Closing;
        // A write already under way finishes before the close frame; the queued ones are dropped.
        for (auto& send : sends_) {
            send.operation->Cancel();
        }
        if (sends_.size() > 1) {
            sends_.erase(std::next(sends_.begin()), sends_.end());
        }
        pingTimer_.cancel();
        idleTimer_.expires_after(dependencies_.closeTimeout);
        idleTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) {
                self->Shutdown();
            }
        });
        stream_.async_close(code, [self = shared_from_this()](const boost::system::error_code&) { self->Shutdown(); });
    }

    // A local close without a goodbye: fires no handler; whatever waits ends as cancelled.
    void Shutdown() {
        if (state_ == State::Closed) {
            return;
        }
        state_ = State::Closed;
        if (const auto connect = std::move(connect_)) {
            connect->Cancel();
        }
        for (auto& send : sends_) {
            send.operation->Cancel();
        }
        sends_.clear();
        pingTimer_.cancel();
        idleTimer_.cancel();
        // A handshake ended by the close leaves the WebSocket's handshake timer waiting; turning the
        // limits off cancels it, so the I/O thread is not held until it expires.
        stream_.set_option(
            websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
        beast::get_lowest_layer(stream_).close();
    }

private:
    enum class State { Idle, Connecting, Open, Closing, Closed };

    bool ConnectStepFailed(const boost::system::error_code& error) {
        if (state_ != State::Connecting) {
            return true;
        }
        if (error) {
            FailConnect(SystemErrorOf(error));
            return true;
        }
        return false;
    }

    void FailConnect(std::optional<broker::transport::SystemError> error) {
        const auto connect = std::move(connect_);
        Shutdown();
        if (connect) {
            connect->Fail(error);
        }
    }

    void WebSocketHandshake() {
        // The WebSocket keeps its own time limits from here on.
        beast::get_lowest_layer(stream_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = dependencies_.connectTimeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        stream_.set_option(timeouts);
        stream_.async_handshake(endpoint_.hostHeader, endpoint_.target,
                                [self = shared_from_this()](const boost::system::error_code& error) {
                                    if (!self->ConnectStepFailed(error)) {
                                        self->Opened();
                                    }
                                });
    }

    void Opened() {
        state_ = State::Open;
        lastFrame_ = Clock::now();
        stream_.control_callback([this](websocket::frame_type, beast::string_view) { lastFrame_ = Clock::now(); });
        if (const auto connect = std::move(connect_)) {
            connect->Complete({});
        }
        ReadNext();
        SchedulePing();
        ScheduleIdleCheck();
    }

    // Reads a message piece by piece, at most one byte past the maximum: that byte tells an oversize
    // message without reading the rest of it.
    void ReadNext() {
        stream_.async_read_some(buffer_, maxMessageSize_ + 1 - buffer_.size(),
                                [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                    self->MessageRead(error);
                                });
    }

    void MessageRead(const boost::system::error_code& error) {
        if (state_ != State::Open) {
            return;
        }
        if (error) {
            Ended(error);
            return;
        }
        lastFrame_ = Clock::now();
        if (buffer_.size() > maxMessageSize_) {
            WipeBuffer();
            GiveUp(websocket::close_code::too_big, WebSocketMessageEvent{.oversize = true});
            return;
        }
        if (stream_.is_message_done()) {
            const auto data = buffer_.data();
            if (onMessage_) {
                onMessage_(WebSocketMessageEvent{.bytes = {static_cast<const char*>(data.data()), data.size()}});
            }
            WipeBuffer();
        }
        ReadNext();
    }

    void WipeBuffer() {
        const auto data = buffer_.data();
        broker::sensitive::SecureZero(const_cast<void*>(data.data()), data.size());
        buffer_.consume(buffer_.size());
    }

    // The socket ends a stream it cannot keep (an oversize message, the idle time-out): the close frame
    // tells the peer why, the handler hears of it at once, and the close ends within its own bound.
    void GiveUp(websocket::close_code code, const WebSocketMessageEvent& event) {
        CloseWith(code);
        if (onMessage_) {
            onMessage_(event);
        }
    }

    // The connection ended from the far side or by a failure; nothing can be said to the peer any more.
    void Ended(const boost::system::error_code& error) {
        // A close frame without a code reports 1005, as RFC 6455 says, never 0.
        const std::uint16_t status = stream_.reason().code == websocket::close_code::none
                                         ? static_cast<std::uint16_t>(websocket::close_code::no_status)
                                         : static_cast<std::uint16_t>(stream_.reason().code);
        const bool peerClosed = error == websocket::error::closed;
        Shutdown();
        if (peerClosed) {
            if (onClosed_) {
                onClosed_(status);
            }
        } else if (onMessage_) {
            onMessage_(FailureEvent(error));
        }
    }

    static WebSocketMessageEvent FailureEvent(const boost::system::error_code& error) {
        auto system = SystemErrorOf(error);
        return WebSocketMessageEvent{
            .failed = true, .systemError = system.number, .systemErrorWords = std::move(system.words)};
    }

    void WriteNext() {
        auto& send = sends_.front();
        stream_.async_write(asio::buffer(send.bytes.data(), send.bytes.size()),
                            [self = shared_from_this(), operation = send.operation](
                                const boost::system::error_code& error, std::size_t written) {
                                self->Written(operation, error, written);
                            });
    }

    void Written(const std::shared_ptr<SendOperation>& operation, const boost::system::error_code& error,
                 std::size_t written) {
        if (state_ != State::Open || sends_.empty() || sends_.front().operation != operation) {
            return;
        }
        sends_.pop_front();
        if (error) {
            operation->Fail(SystemErrorOf(error));
            Ended(error);
            return;
        }
        operation->Complete(static_cast<std::uint32_t>(written));
        if (!sends_.empty()) {
            WriteNext();
        }
    }

    void SchedulePing() {
        pingTimer_.expires_after(dependencies_.pingInterval);
        pingTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error || self->state_ != State::Open) {
                return;
            }
            if (!self->pinging_) {
                self->pinging_ = true;
                self->stream_.async_ping({}, [self](const boost::system::error_code&) { self->pinging_ = false; });
            }
            self->SchedulePing();
        });
    }

    void ScheduleIdleCheck() {
        idleTimer_.expires_at(lastFrame_ + dependencies_.idleTimeout);
        idleTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error || self->state_ != State::Open) {
                return;
            }
            if (Clock::now() - self->lastFrame_ >= self->dependencies_.idleTimeout) {
                self->GiveUp(websocket::close_code::going_away, FailureEvent(asio::error::timed_out));
                return;
            }
            self->ScheduleIdleCheck();
        });
    }

    const LinuxTransportDependencies dependencies_;
    std::weak_ptr<LinuxIoThread> io_;
    asio::ssl::context tls_;
    // Without permessage-deflate: the stream is never compressed, and its code is not built.
    websocket::stream<TlsTcpStream, false> stream_;
    asio::steady_timer pingTimer_;
    asio::steady_timer idleTimer_;
    beast::basic_flat_buffer<WipingAllocator<char>> buffer_;
    std::size_t maxMessageSize_ = 0;
    State state_ = State::Idle;
    SecureEndpoint endpoint_;
    std::shared_ptr<AsyncAction> connect_;
    std::deque<PendingSend> sends_;
    MessageWebSocket::MessageReceivedHandler onMessage_;
    MessageWebSocket::ClosedHandler onClosed_;
    Clock::time_point lastFrame_;
    bool pinging_ = false;
};

class LinuxMessageWebSocket final : public MessageWebSocket {
public:
    LinuxMessageWebSocket(const LinuxTransportDependencies& dependencies, std::shared_ptr<LinuxIoThreadReaper> reaper)
        : reaper_(std::move(reaper)),
          io_(std::make_shared<LinuxIoThread>()),
          session_(std::make_shared<Session>(dependencies, io_)) {}

    // The owner goes at once; the close handshake ends on the retired thread.
    ~LinuxMessageWebSocket() override {
        try {
            reaper_->Retire(io_, [session = session_] { session->Close(); });
        } catch (...) {
            // Not retired: releasing io_ joins the thread here instead.
        }
    }

    void SetMaxMessageSize(std::uint32_t bytes) override {
        std::lock_guard lock(mutex_);
        maxMessageSize_ = bytes;
    }
    void SetMessageReceivedHandler(MessageReceivedHandler handler) override {
        std::lock_guard lock(mutex_);
        onMessage_ = std::move(handler);
    }
    void SetClosedHandler(ClosedHandler handler) override {
        std::lock_guard lock(mutex_);
        onClosed_ = std::move(handler);
    }

    std::shared_ptr<AsyncAction> ConnectAsync(std::string_view url) override {
        auto operation = std::make_shared<AsyncAction>();
        auto endpoint = ParseSecureUrl(url, "wss");
        if (!endpoint) {
            operation->Fail(std::nullopt);
            return operation;
        }
        InstallAbortHook(*operation);
        std::lock_guard lock(mutex_);
        Start(operation, [session = session_, operation, endpoint = std::move(*endpoint), max = maxMessageSize_,
                          onMessage = onMessage_, onClosed = onClosed_]() mutable {
            session->Connect(operation, std::move(endpoint), max, std::move(onMessage), std::move(onClosed));
        });
        return operation;
    }

    std::shared_ptr<SendOperation> SendAsync(std::string_view bytes) override {
        auto operation = std::make_shared<SendOperation>();
        InstallAbortHook(*operation);
        auto holder = std::make_shared<SensitiveString>(bytes);
        Start(operation, [session = session_, operation, holder] { session->Send(operation, std::move(*holder)); });
        return operation;
    }

    void Close() noexcept override {
        try {
            io_->Post([session = session_] { session->Close(); });
        } catch (...) {
        }
    }

private:
    template <typename Operation>
    void InstallAbortHook(Operation& operation) {
        const AsyncInfo* identity = &operation;
        // The operation may outlive the socket: the hook holds nothing that keeps the socket alive.
        operation.SetCancelHook(
            [weakIo = std::weak_ptr<LinuxIoThread>(io_), weakSession = std::weak_ptr<Session>(session_), identity] {
                if (const auto io = weakIo.lock()) {
                    io->Post([weakSession, identity] {
                        if (const auto session = weakSession.lock()) {
                            session->Abort(identity);
                        }
                    });
                }
            });
    }

    template <typename Operation>
    void Start(const std::shared_ptr<Operation>& operation, std::function<void()> work) {
        if (!io_->Post(std::move(work))) {
            operation->Cancel();
        }
    }

    const std::shared_ptr<LinuxIoThreadReaper> reaper_;
    std::shared_ptr<LinuxIoThread> io_;
    std::shared_ptr<Session> session_;
    std::mutex mutex_;
    std::uint32_t maxMessageSize_ = 262144;
    MessageReceivedHandler onMessage_;
    ClosedHandler onClosed_;
};

class LinuxTransportFactory final : public broker::transport::TransportFactory {
public:
    explicit LinuxTransportFactory(LinuxTransportDependencies dependencies) : dependencies_(std::move(dependencies)) {}
    std::unique_ptr<broker::transport::HttpClient> CreateHttpClient() override {
        return CreateLinuxHttpClient(dependencies_);
    }
    std::shared_ptr<MessageWebSocket> CreateMessageWebSocket() override {
        return std::make_shared<LinuxMessageWebSocket>(dependencies_, reaper_);
    }

private:
    const LinuxTransportDependencies dependencies_;
    // Shared with every socket made here, so the last of them or the factory joins the retired threads.
    const std::shared_ptr<LinuxIoThreadReaper> reaper_ = std::make_shared<LinuxIoThreadReaper>();
};

}  // namespace

std::shared_ptr<broker::transport::TransportFactory> CreateLinuxTransportFactory(
    LinuxTransportDependencies dependencies) {
    return std::make_shared<LinuxTransportFactory>(std::move(dependencies));
}

}  // namespace vantora::platform::linux
