/*
 * Plays a TWS-style gateway on a loopback TCP port for tests, using one background thread that
 * owns the sockets and byte buffers. Test-thread calls change shared fields under
 * Implementation::mutex and write to an eventfd, which wakes the thread's poll. Each pass, the
 * thread applies listening changes, moves queued segments into its write buffer, sends without
 * blocking, closes the client if a drop was asked for, then accepts or reads. Incoming bytes are
 * cut into a handshake and length-prefixed requests, which are recorded and passed to the handler.
 * Waiting methods block on the changed condition variable, which the thread signals after each
 * state change.
 */
#include "support/FakeIbGateway.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <thread>

#include "broker/ibkr/tws/TwsFraming.h"
#include "broker/ibkr/tws/proto/tws.pb.h"

namespace vantora::test {

namespace {

using Clock = std::chrono::steady_clock;
// With greetOnStartApi set, a request with this message id triggers Greet.
constexpr std::int32_t StartApiId = 271;

std::string Frame(std::int32_t messageId, const google::protobuf::MessageLite& message) {
    std::string out;
    broker::AppendTwsFrame(messageId, message, out);
    return out;
}

// Binds a non-blocking listener on the loopback address only, and port 0 lets the kernel choose.
// SO_REUSEADDR lets StartListening rebind the same port soon after StopListening closed it. On
// failure it returns -1, and Run retries on its next pass.
int Listen(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads back the port the kernel picked for a port-0 bind.
std::uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

// Heap-allocated behind the unique_ptr, so the reference the thread captures stays valid for the
// thread's whole life.
struct FakeIbGateway::Implementation {
    FakeIbGatewayOptions options;
    std::uint16_t port = 0;
    int wakeFd = -1;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    // wantListening is what callers asked for and listening is what the thread last achieved;
    // listening starts true because the constructor already bound the listener.
    bool wantListening = true;
    bool listening = true;
    // Bytes to send, each segment `repeat` times.
    struct Segment {
        std::string bytes;
        std::uint64_t repeat = 1;
    };
    // Filled by the test thread and drained into writing by the gateway thread.
    std::deque<Segment> outgoing;
    std::uint64_t bytesSent = 0;
    // True once both the queue and the write buffer are empty; WaitUntilSentOrHeldBack waits on
    // it.
    bool allSent = true;
    bool dropAfterOutgoing = false;
    bool resetOnDrop = false;
    std::vector<FakeIbGatewayRequest> requests;
    std::function<void(const FakeIbGatewayRequest&)> handler;
    std::string advertised;
    int connections = 0;

    // Gateway-thread state.
    int listenFd = -1;
    // Once the thread runs, only it reads and writes these fields. input holds received bytes not
    // yet parsed, and writing holds the bytes ready to send.
    int clientFd = -1;
    std::string input;
    std::string writing;
    bool greeted = false;
    bool handshakeDone = false;
    bool dropPending = false;
    std::thread thread;

    // Adds one to the eventfd counter, which makes it readable so the thread's poll returns at
    // once instead of after its one-second timeout.
    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }

    void Queue(std::string bytes, std::uint64_t repeat = 1) {
        {
            std::lock_guard lock(mutex);
            // Queued bytes reach the socket only if a client is connected when the thread next
            // runs; with no client, Run clears the queue.
            outgoing.push_back(Segment{std::move(bytes), repeat});
            allSent = false;
        }
        Wake();
    }

    // Moves queued bytes into `writing` while it holds less than a refill; under the mutex.
    void Refill() {
        constexpr std::size_t RefillBelow = 256 * 1024;
        while (!outgoing.empty() && writing.size() < RefillBelow) {
            auto& segment = outgoing.front();
            // Copies whole repeats until writing reaches 256 KiB. Into an empty buffer, a 100-byte
            // segment repeated 10000 times first yields 2621 copies (262100 bytes). With 44 bytes
            // of room left, the max with 1 still copies one more, so writing may overshoot by one
            // segment but always makes progress.
            const std::uint64_t fit = std::max<std::uint64_t>(1, (RefillBelow - writing.size()) / segment.bytes.size());
            const std::uint64_t copies = std::min(fit, segment.repeat);
            for (std::uint64_t i = 0; i < copies; ++i) {
                writing += segment.bytes;
            }
            segment.repeat -= copies;
            if (segment.repeat == 0) {
                outgoing.pop_front();
            }
        }
    }

    // Discards buffered input and output along with handshake progress, so the next client starts
    // again from the prefix.
    void CloseClient() {
        if (clientFd >= 0) {
            ::close(clientFd);
            clientFd = -1;
        }
        input.clear();
        writing.clear();
        greeted = handshakeDone = dropPending = false;
    }

    // Appended straight to writing, so these frames follow bytes already moved there but go ahead
    // of segments still waiting in outgoing.
    void Greet() {
        tws::ManagedAccounts accounts;
        accounts.set_accountslist("DU1234567");
        std::string bytes = Frame(215, accounts);
        tws::NextValidId next;
        next.set_orderid(1);
        bytes += Frame(209, next);
        for (const std::int32_t code : {2104, 2106, 2158}) {
            tws::ErrorMessage notice;
            notice.set_id(-1);
            notice.set_errortime(1772461867123);
            notice.set_errorcode(code);
            notice.set_errormsg("farm connection is OK");
            bytes += Frame(204, notice);
        }
        writing += bytes;
    }

    // Cuts what the client sent into the handshake and requests.
    void Consume() {
        for (;;) {
            // Nothing else is parsed until the four-byte prefix has been skipped; with fewer than
            // four bytes, Consume waits for more input.
            if (!greeted) {
                if (input.size() < 4) {
                    return;
                }
                input.erase(0, 4);  // "API\0"
                greeted = true;
            }
            if (input.size() < 4) {
                return;
            }
            // After the prefix, each message is a 4-byte big-endian length followed by that many
            // bytes; a partial frame stays in input until the rest arrives.
            const std::uint32_t length = broker::ReadBigEndian32(input.data());
            if (input.size() < 4 + std::size_t{length}) {
                return;
            }
            const std::string body = input.substr(4, length);
            input.erase(0, 4 + length);
            // The first frame is the client's version advertisement. It is stored for Advertised
            // and is not recorded as a request.
            if (!handshakeDone) {
                handshakeDone = true;
                {
                    std::lock_guard lock(mutex);
                    advertised = body;
                }
                changed.notify_all();
                if (options.answerHandshake) {
                    writing += HandshakeReply(options.serverVersion);
                }
                continue;
            }
            // Later frames open with a 4-byte big-endian message id; the rest is the payload,
            // stamped with the time it was parsed.
            FakeIbGatewayRequest request{static_cast<std::int32_t>(broker::ReadBigEndian32(body.data())),
                                         body.substr(4), Clock::now()};
            if (request.messageId == StartApiId && options.greetOnStartApi) {
                Greet();
            }
            // The handler is copied and run on the gateway thread without the mutex, so it can
            // call QueueMessage or DropConnection, which take the mutex, without deadlocking.
            std::function<void(const FakeIbGatewayRequest&)> script;
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
                script = handler;
            }
            changed.notify_all();
            if (script) {
                script(request);
            }
        }
    }

    void Run() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) {
                    break;
                }
                // Listening changes are applied here on the thread that owns the sockets, and
                // stopping the listener also drops the current client.
                if (wantListening && listenFd < 0) {
                    listenFd = Listen(port);
                } else if (!wantListening && listenFd >= 0) {
                    ::close(listenFd);
                    listenFd = -1;
                    CloseClient();
                }
                // Only a change of state notifies waiters, and SetListening waits for exactly that
                // change.
                if (listening != (listenFd >= 0)) {
                    listening = listenFd >= 0;
                    changed.notify_all();
                }
                if (clientFd >= 0) {
                    Refill();
                    // A drop becomes pending once everything queued has moved into writing; the
                    // close then waits for writing to drain.
                    dropPending = dropPending || (dropAfterOutgoing && outgoing.empty());
                } else {
                    // With no client, queued bytes are thrown away rather than kept for a later
                    // connection.
                    outgoing.clear();
                }
                if (outgoing.empty()) {
                    // Clearing the flag here means a drop requested with no client, or one whose
                    // queue has emptied, is not carried over to a later connection.
                    dropAfterOutgoing = false;
                }
            }
            // Sends until the kernel buffer is full or send fails. After each send, bytesSent
            // grows and the buffer is refilled, so long floods pass through a bounded buffer while
            // waiters see progress.
            while (clientFd >= 0 && !writing.empty()) {
                const ssize_t sent = ::send(clientFd, writing.data(), writing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent <= 0) {
                    break;
                }
                writing.erase(0, static_cast<std::size_t>(sent));
                std::lock_guard lock(mutex);
                bytesSent += static_cast<std::uint64_t>(sent);
                Refill();
                changed.notify_all();
            }
            {
                std::lock_guard lock(mutex);
                allSent = writing.empty() && outgoing.empty();
            }
            changed.notify_all();
            // The close waits until writing is empty, so every queued byte goes out first.
            if (dropPending && writing.empty()) {
                if (resetOnDrop) {
                    // SO_LINGER on with a zero timeout makes close reset the connection instead of
                    // closing it in an orderly way.
                    const linger abort{1, 0};
                    ::setsockopt(clientFd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                }
                CloseClient();
            }
            // poll ignores entries whose descriptor is -1, so the same array works with no
            // listener or no client. The one-second timeout bounds how long the loop can sit
            // without re-checking its state.
            pollfd entries[3] = {{wakeFd, POLLIN, 0},
                                 {listenFd, POLLIN, 0},
                                 {clientFd, static_cast<short>(POLLIN | (writing.empty() ? 0 : POLLOUT)), 0}};
            ::poll(entries, 3, 1000);
            if (entries[0].revents != 0) {
                std::uint64_t count = 0;
                // Reading resets the eventfd counter so the next poll blocks again.
                [[maybe_unused]] const auto read = ::read(wakeFd, &count, sizeof count);
            }
            if (listenFd >= 0 && entries[1].revents != 0) {
                const int accepted = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (accepted >= 0) {
                    // A new connection replaces the current one. continue restarts the loop
                    // because entries[2] still describes the descriptor just closed.
                    CloseClient();
                    clientFd = accepted;
                    {
                        std::lock_guard lock(mutex);
                        ++connections;
                    }
                    changed.notify_all();
                }
                continue;
            }
            // POLLHUP and POLLERR are included so that recv reports the closure. recv returns 0
            // for an orderly close; both that and any error other than EAGAIN or EINTR close the
            // client.
            if (clientFd >= 0 && (entries[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                const ssize_t received = ::recv(clientFd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (received > 0) {
                    input.append(buffer, static_cast<std::size_t>(received));
                    Consume();
                } else if (received == 0 || (errno != EAGAIN && errno != EINTR)) {
                    CloseClient();
                }
            }
        }
        CloseClient();
        if (listenFd >= 0) {
            ::close(listenFd);
        }
    }
};

// The eventfd and listener exist before the thread starts, so its first pass has both. port_ stays
// fixed for the gateway's lifetime, even across StopListening.
FakeIbGateway::FakeIbGateway(FakeIbGatewayOptions options) : implementation_(std::make_unique<Implementation>()) {
    auto& self = *implementation_;
    self.options = options;
    self.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    self.listenFd = Listen(0);
    self.port = port_ = PortOf(self.listenFd);
    self.thread = std::thread([&self] { self.Run(); });
}

// Wake makes the thread see stopping without waiting out the poll timeout. The eventfd is closed
// only after join, because the thread polls it until it exits.
FakeIbGateway::~FakeIbGateway() {
    {
        std::lock_guard lock(implementation_->mutex);
        implementation_->stopping = true;
    }
    implementation_->Wake();
    implementation_->thread.join();
    ::close(implementation_->wakeFd);
}

broker::IbkrConnectionSettings FakeIbGateway::Settings(std::int32_t clientId) const {
    return broker::IbkrConnectionSettings{"127.0.0.1", port_, clientId};
}

void FakeIbGateway::StopListening() {
    SetListening(false);
}

void FakeIbGateway::StartListening() {
    SetListening(true);
}

// Blocks up to ten seconds for the thread to report the new state, and returns without error if
// the deadline passes, for example when the port cannot be bound again.
void FakeIbGateway::SetListening(bool listening) {
    auto& self = *implementation_;
    std::unique_lock lock(self.mutex);
    self.wantListening = listening;
    self.Wake();
    self.changed.wait_for(lock, std::chrono::seconds(10), [&] { return self.listening == listening; });
}

void FakeIbGateway::OnRequest(std::function<void(const FakeIbGatewayRequest&)> handler) {
    std::lock_guard lock(implementation_->mutex);
    implementation_->handler = std::move(handler);
}

// occurrence counts from 1 over every request recorded since construction, earlier connections
// included, so occurrence 2 waits for the second request with that id. A value below 1 never
// matches, and the call returns empty after the timeout.
std::optional<FakeIbGatewayRequest> FakeIbGateway::WaitForRequest(std::int32_t messageId, int occurrence,
                                                                  std::chrono::milliseconds timeout) {
    std::unique_lock lock(implementation_->mutex);
    std::optional<FakeIbGatewayRequest> found;
    implementation_->changed.wait_for(lock, timeout, [&] {
        int seen = 0;
        for (const auto& request : implementation_->requests) {
            if (request.messageId == messageId && ++seen == occurrence) {
                found = request;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<FakeIbGatewayRequest> FakeIbGateway::Requests() const {
    std::lock_guard lock(implementation_->mutex);
    return implementation_->requests;
}

std::string FakeIbGateway::Advertised() const {
    std::lock_guard lock(implementation_->mutex);
    return implementation_->advertised;
}

bool FakeIbGateway::WaitForConnections(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(implementation_->mutex);
    // connections counts every accepted socket since construction, including ones later replaced.
    return implementation_->changed.wait_for(lock, timeout, [&] { return implementation_->connections >= count; });
}

void FakeIbGateway::QueueMessage(std::int32_t messageId, const google::protobuf::MessageLite& message) {
    implementation_->Queue(Frame(messageId, message));
}

void FakeIbGateway::SendRaw(const std::string& bytes) {
    implementation_->Queue(bytes);
}

void FakeIbGateway::Flood(const std::string& frame, std::uint64_t count) {
    implementation_->Queue(frame, count);
}

std::uint64_t FakeIbGateway::BytesSent() const {
    std::lock_guard lock(implementation_->mutex);
    return implementation_->bytesSent;
}

// Returns true once all queued bytes are sent, and the wait starts over each time bytesSent moves
// within still. It returns false when a full still passes with no progress and bytes left, as when
// the client stops reading and the socket buffer fills.
bool FakeIbGateway::WaitUntilSentOrHeldBack(std::chrono::milliseconds still) {
    auto& self = *implementation_;
    std::unique_lock lock(self.mutex);
    for (;;) {
        const std::uint64_t before = self.bytesSent;
        if (self.changed.wait_for(lock, still, [&] { return self.allSent || self.bytesSent != before; })) {
            if (self.allSent) {
                return true;
            }
            continue;
        }
        return false;
    }
}

// The reply is one length-prefixed frame holding the server version and a time text, each ending
// in a NUL byte.
std::string FakeIbGateway::HandshakeReply(std::int32_t serverVersion) {
    const std::string reply =
        std::to_string(serverVersion) + std::string(1, '\0') + "20260302 09:31:07 US/Eastern" + std::string(1, '\0');
    std::string frame;
    broker::AppendBigEndian32(static_cast<std::uint32_t>(reply.size()), frame);
    return frame + reply;
}

// The drop waits until the queue empties and the write buffer drains, so bytes queued before the
// queue empties reach the client first. With no client connected, the request is discarded.
void FakeIbGateway::DropConnection(bool reset) {
    {
        std::lock_guard lock(implementation_->mutex);
        implementation_->dropAfterOutgoing = true;
        implementation_->resetOnDrop = reset;
    }
    implementation_->Wake();
}

}  // namespace vantora::test
