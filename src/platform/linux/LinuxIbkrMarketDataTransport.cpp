/*
 * Runs the TWS market-data connection on Linux with two threads. The caller's thread connects and
 * encodes each request into outbox_ under mutex_. It then wakes the socket thread through an
 * eventfd. The socket thread moves outbox_ into its send buffer, sends frames as TwsSendPacer
 * allows, and reads and frames incoming bytes. It queues frames, the connect ack, errors and
 * closes into the inbox, then issues signal_. ProcessMessages runs on the caller's thread, takes
 * the inbox under the lock and dispatches it to the sink. Disconnect stops and joins the socket
 * thread and clears everything queued.
 */
#include "platform/linux/LinuxIbkrMarketDataTransport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "broker/ibkr/TwsFraming.h"
#include "broker/ibkr/TwsMessageDecoder.h"
#include "broker/ibkr/TwsRequestEncoder.h"
#include "broker/ibkr/TwsSendPacer.h"
#include "broker/ibkr/TwsSignal.h"
#include "platform/linux/LinuxTcpConnect.h"

namespace vantora::platform::linux {

namespace {

using broker::IbkrContract;
using broker::IbkrHistoryRequest;
using Clock = std::chrono::steady_clock;

// The codes the official library raises itself, which the client already knows.
constexpr std::int32_t ConnectFailed = 502;
constexpr std::int32_t NotConnected = 504;
constexpr std::int32_t SocketFailed = 509;
// Requests sent with NoId report a not-connected error without a request id. Errors that no
// request caused use NoId too.
constexpr std::int32_t NoId = -1;

// What the socket thread hands to ProcessMessages, in arrival order.
struct InboxItem {
    // A Frame uses offset and length into the inbox bytes. ConnectAck carries the server version
    // in value, Error carries its code, and Closed uses neither.
    enum class Kind { Frame, ConnectAck, Error, Closed } kind;
    // Offsets rather than pointers stay valid while inboxBytes_ grows and reallocates.
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::int32_t value = 0;
};

class LinuxIbkrMarketDataTransport final : public broker::IbkrMarketDataTransport {
public:
    LinuxIbkrMarketDataTransport(broker::IbkrMarketDataTransportSink& sink, LinuxIbkrTransportTimings timings)
        : sink_(sink), timings_(timings) {}
    ~LinuxIbkrMarketDataTransport() override { Disconnect(); }

    bool Connect(const broker::IbkrConnectionSettings& settings) override;
    void Disconnect() override;
    // socket_ is set by Connect on this thread, while connected_ is cleared by the socket thread
    // when it loses the connection, so both must hold.
    bool IsConnected() override { return socket_ >= 0 && connected_.load(); }
    void IssueSignal() override { signal_.Issue(); }
    void WaitForSignal() override { signal_.Wait(); }
    void ProcessMessages() override;
    void StartApi() override;

    void RequestContractDetails(std::int32_t requestId, const IbkrContract& contract) override {
        Send(NoId, [&](std::string& out) { encoder_.ContractDetails(requestId, contract, out); });
    }
    void CancelContractDetails(std::int32_t requestId) override {
        Send(requestId, [&](std::string& out) { encoder_.CancelContractDetails(requestId, out); });
    }
    void RequestMarketDataType(std::int32_t type) override {
        Send(NoId, [&](std::string& out) { encoder_.MarketDataType(type, out); });
    }
    void RequestMarketData(std::int32_t requestId, const IbkrContract& contract) override {
        Send(requestId, [&](std::string& out) { encoder_.MarketData(requestId, contract, out); });
    }
    void CancelMarketData(std::int32_t requestId) override {
        Send(requestId, [&](std::string& out) { encoder_.CancelMarketData(requestId, out); });
    }
    void RequestHistoricalData(std::int32_t requestId, const IbkrContract& contract,
                               const IbkrHistoryRequest& request) override {
        Send(requestId, [&](std::string& out) { encoder_.HistoricalData(requestId, contract, request, out); });
    }
    void CancelHistoricalData(std::int32_t requestId) override {
        Send(requestId, [&](std::string& out) { encoder_.CancelHistoricalData(requestId, out); });
    }

private:
    // A request on a socket that is gone is answered with 504 at once, on the caller's thread.
    template <typename Encode>
    void Send(std::int32_t idIfNotConnected, Encode encode) {
        // With no socket the request is dropped silently. A socket whose connection the socket
        // thread has lost gets 504 instead.
        if (socket_ < 0) {
            return;
        }
        if (!connected_) {
            sink_.OnError(idIfNotConnected, NotConnected);
            return;
        }
        // Encoding happens outside the lock into the reused encoded_, so the critical section is
        // one append.
        encoded_.clear();
        encode(encoded_);
        {
            std::lock_guard lock(mutex_);
            outbox_ += encoded_;
        }
        // The wake makes the socket thread pick up outbox_ now instead of after its poll timeout.
        Wake();
    }
    void Wake() const;

    // The socket thread and what it alone touches.
    void RunSocket(Clock::time_point handshakeDeadline) noexcept;
    void SocketLoop(Clock::time_point handshakeDeadline);
    bool ReadSocket(Clock::time_point now);
    bool FlushSends(Clock::time_point now, bool& wantWrite, std::optional<Clock::time_point>& nextSlot);
    // Ends the connection from the socket thread: queues what the client is told, then the thread returns.
    void Lose(InboxItem::Kind kind, std::int32_t code);
    void Push(InboxItem::Kind kind, std::int32_t value, std::string_view body = {});

    broker::IbkrMarketDataTransportSink& sink_;
    const LinuxIbkrTransportTimings timings_;
    broker::TwsSignal signal_;

    // Worker-thread state.
    int socket_ = -1;
    int wakeFd_ = -1;
    std::thread socketThread_;
    std::int32_t clientId_ = 0;
    // Bumped by each Disconnect. ProcessMessages compares it to stop dispatching once a callback
    // ends or replaces the connection.
    std::uint64_t generation_ = 0;
    broker::TwsRequestEncoder encoder_;
    broker::TwsMessageDecoder decoder_;
    std::string encoded_;
    // These buffers are swapped with the inbox on each pass, so their allocations are reused
    // rather than rebuilt.
    std::string processingBytes_;
    std::vector<InboxItem> processingItems_;

    // Shared between the worker and the socket thread.
    std::atomic<bool> connected_{false};
    std::mutex mutex_;
    // Set under mutex_ by Disconnect. The socket loop checks it once per pass and returns.
    bool stopping_ = false;
    std::string inboxBytes_;
    std::vector<InboxItem> inboxItems_;
    std::string outbox_;

    // Socket-thread state, reset for each connection.
    broker::TwsFrameReader frames_;
    broker::TwsSendPacer pacer_;
    // A second encoder means the socket thread never touches encoder_, which only the caller's
    // thread uses.
    broker::TwsRequestEncoder keepAliveEncoder_;
    std::string sending_;
    // sendOffset_ counts the bytes of sending_ already sent. frameEnd_ marks the end of the frame
    // the pacer has already admitted.
    std::size_t sendOffset_ = 0;
    std::size_t frameEnd_ = 0;
    bool handshakeDone_ = false;
    bool keepAlive_ = false;
    Clock::time_point lastReceive_;
    Clock::time_point nextKeepAlive_;
};

int MillisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
    // Rounding up keeps a 0.3 ms remainder from becoming a zero timeout that would spin. The clamp
    // to 0..60000 keeps the result inside an int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

bool LinuxIbkrMarketDataTransport::Connect(const broker::IbkrConnectionSettings& settings) {
    // A reconnect first joins the old thread and clears its queues, so nothing from that thread
    // reaches the new socket.
    Disconnect();
    clientId_ = settings.clientId;
    const auto deadline = Clock::now() + timings_.connectTimeout;
    const int fd = ConnectTcp(settings.host, settings.port, deadline);
    const std::string hello = broker::TwsHandshakeRequest();
    // The handshake is sent synchronously before any thread exists. On any failure the socket is
    // closed and 502 is reported.
    if (fd < 0 || !SendAllBefore(fd, hello.data(), hello.size(), deadline)) {
        if (fd >= 0) {
            ::close(fd);
        }
        sink_.OnError(NoId, ConnectFailed);
        return false;
    }
    // A non-blocking eventfd means neither Wake's write nor the socket thread's drain can block.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        ::close(fd);
        sink_.OnError(NoId, ConnectFailed);
        return false;
    }
    socket_ = fd;
    // Per-connection socket-thread state is reset before the thread is created, and thread
    // creation makes these writes visible to it.
    frames_ = broker::TwsFrameReader{};
    pacer_ = broker::TwsSendPacer{};
    sending_.clear();
    sendOffset_ = frameEnd_ = 0;
    handshakeDone_ = keepAlive_ = false;
    connected_ = true;
    // The connect deadline also serves as the handshake deadline for the reply the thread must
    // read.
    socketThread_ = std::thread([this, deadline] { RunSocket(deadline); });
    return true;
}

void LinuxIbkrMarketDataTransport::Disconnect() {
    if (socket_ < 0) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock, and Wake breaks the thread out of poll so it sees the
        // flag on its next pass.
        stopping_ = true;
    }
    Wake();
    // Joining before closing means the thread never polls or sends on a closed or reused
    // descriptor.
    socketThread_.join();
    ::close(socket_);
    ::close(wakeFd_);
    socket_ = wakeFd_ = -1;
    connected_ = false;
    ++generation_;
    // Our own close reports nothing, and nothing of the old connection reaches the next one.
    std::lock_guard lock(mutex_);
    stopping_ = false;
    inboxBytes_.clear();
    inboxItems_.clear();
    outbox_.clear();
}

void LinuxIbkrMarketDataTransport::ProcessMessages() {
    if (socket_ < 0) {
        return;
    }
    processingBytes_.clear();
    processingItems_.clear();
    {
        std::lock_guard lock(mutex_);
        // The whole queue is taken at once. Callbacks then run without mutex_ held, so they may
        // call Send, which locks it.
        processingBytes_.swap(inboxBytes_);
        processingItems_.swap(inboxItems_);
    }
    const std::uint64_t generation = generation_;
    for (const InboxItem& item : processingItems_) {
        // A callback that disconnected or reconnected ends this connection's messages.
        if (generation != generation_) {
            break;
        }
        switch (item.kind) {
        case InboxItem::Kind::Frame:
            // Items and bytes were swapped together, so each offset and length indexes
            // processingBytes_.
            decoder_.Dispatch(std::string_view(processingBytes_).substr(item.offset, item.length), sink_);
            break;
        case InboxItem::Kind::ConnectAck:
            sink_.OnConnectAck(item.value);
            break;
        case InboxItem::Kind::Error:
            sink_.OnError(NoId, item.value);
            break;
        case InboxItem::Kind::Closed:
            sink_.OnConnectionClosed();
            break;
        }
    }
}

void LinuxIbkrMarketDataTransport::StartApi() {
    if (IsConnected()) {
        // clientId_ is the value saved by the last Connect.
        Send(NoId, [&](std::string& out) { encoder_.StartApi(clientId_, out); });
    }
}

void LinuxIbkrMarketDataTransport::Wake() const {
    const std::uint64_t one = 1;
    // A write that fails because the counter is full still leaves the eventfd readable, so
    // ignoring the result loses no wake-up.
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void LinuxIbkrMarketDataTransport::Push(InboxItem::Kind kind, std::int32_t value, std::string_view body) {
    // The caller holds mutex_. offset is the end of inboxBytes_ before body is appended.
    InboxItem item{kind, static_cast<std::uint32_t>(inboxBytes_.size()), static_cast<std::uint32_t>(body.size()),
                   value};
    inboxBytes_ += body;
    inboxItems_.push_back(item);
}

void LinuxIbkrMarketDataTransport::Lose(InboxItem::Kind kind, std::int32_t code) {
    ::shutdown(socket_, SHUT_RDWR);
    connected_ = false;
    {
        std::lock_guard lock(mutex_);
        Push(kind, code);
    }
    // The signal makes the caller run ProcessMessages and learn of the loss.
    signal_.Issue();
}

void LinuxIbkrMarketDataTransport::RunSocket(Clock::time_point handshakeDeadline) noexcept {
    try {
        SocketLoop(handshakeDeadline);
    } catch (...) {
        // Any exception ends the connection as 509 instead of leaving the noexcept function, which
        // would terminate the program.
        Lose(InboxItem::Kind::Error, SocketFailed);
    }
}

void LinuxIbkrMarketDataTransport::SocketLoop(Clock::time_point handshakeDeadline) {
    // The silence limit counts from the thread's start until the first bytes arrive.
    lastReceive_ = Clock::now();
    for (;;) {
        auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            sending_ += outbox_;
            outbox_.clear();
        }
        // Silence past silenceLimit is reported as a close, not an error.
        if (keepAlive_ && now - lastReceive_ >= timings_.silenceLimit) {
            Lose(InboxItem::Kind::Closed, 0);
            return;
        }
        if (keepAlive_ && now >= nextKeepAlive_) {
            // The keep-alive is queued behind pending requests and goes through the pacer like any
            // other frame.
            keepAliveEncoder_.CurrentTime(sending_);
            nextKeepAlive_ = now + timings_.keepAliveInterval;
        }
        bool wantWrite = false;
        std::optional<Clock::time_point> nextSlot;
        if (!FlushSends(now, wantWrite, nextSlot)) {
            Lose(InboxItem::Kind::Error, SocketFailed);
            return;
        }
        // Sends are flushed before the handshake deadline is tested, so the check uses this pass's
        // now.
        if (!handshakeDone_ && now >= handshakeDeadline) {
            Lose(InboxItem::Kind::Error, ConnectFailed);
            return;
        }

        // poll sleeps until the earliest of 60 s, the handshake deadline, the next keep-alive, the
        // silence limit and the next pacer slot.
        Clock::time_point wakeAt = now + std::chrono::seconds(60);
        if (!handshakeDone_) {
            wakeAt = std::min(wakeAt, handshakeDeadline);
        }
        if (keepAlive_) {
            wakeAt = std::min({wakeAt, nextKeepAlive_, lastReceive_ + timings_.silenceLimit});
        }
        if (nextSlot) {
            wakeAt = std::min(wakeAt, *nextSlot);
        }
        // POLLOUT is asked for only after a send would block. A writable socket would otherwise
        // end every poll at once.
        pollfd entries[2] = {{socket_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                             {wakeFd_, POLLIN, 0}};
        // An EINTR only sends the loop round again.
        if (::poll(entries, 2, MillisecondsUntil(wakeAt, now)) < 0 && errno != EINTR) {
            Lose(InboxItem::Kind::Error, SocketFailed);
            return;
        }
        if (entries[1].revents != 0) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter, so the next poll can block again.
            [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
        }
        // ReadSocket has already called Lose whenever it returns false.
        if (entries[0].revents != 0 && !ReadSocket(Clock::now())) {
            return;
        }
    }
}

bool LinuxIbkrMarketDataTransport::FlushSends(Clock::time_point now, bool& wantWrite,
                                              std::optional<Clock::time_point>& nextSlot) {
    while (sendOffset_ < sending_.size()) {
        // A new frame starts only when the pacer grants a slot. A frame already started is
        // finished without asking again.
        if (frameEnd_ <= sendOffset_) {
            if (!pacer_.TryTake(now)) {
                nextSlot = pacer_.NextSlot();
                break;
            }
            // The 4-byte big-endian length prefix plus its body gives the frame's end. A length of
            // 20 at offset 0 gives frameEnd_ = 24.
            frameEnd_ = sendOffset_ + 4 + broker::ReadBigEndian32(sending_.data() + sendOffset_);
        }
        const ssize_t sent =
            ::send(socket_, sending_.data() + sendOffset_, frameEnd_ - sendOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full socket buffer stops sending until poll reports the socket writable.
            wantWrite = true;
            break;
        }
        if (sent < 0) {
            return false;
        }
        sendOffset_ += static_cast<std::size_t>(sent);
    }
    // The buffer is reset only once everything has been sent. A partial send keeps its offsets for
    // the next pass.
    if (sendOffset_ == sending_.size()) {
        sending_.clear();
        sendOffset_ = frameEnd_ = 0;
    }
    return true;
}

bool LinuxIbkrMarketDataTransport::ReadSocket(Clock::time_point now) {
    constexpr std::size_t Chunk = 64 * 1024;
    bool ended = false;
    bool failed = false;
    for (;;) {
        char* target = frames_.Reserve(Chunk);
        const ssize_t received = ::recv(socket_, target, Chunk, MSG_DONTWAIT);
        if (received > 0) {
            frames_.Commit(static_cast<std::size_t>(received));
            lastReceive_ = now;
            // A read shorter than Chunk ends the loop without another recv. A full read tries
            // again.
            if (static_cast<std::size_t>(received) < Chunk) {
                break;
            }
        } else if (received == 0) {
            ended = true;
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            failed = true;
            break;
        }
    }

    // Whatever whole frames arrived before an end or a failure are queued ahead of it.
    bool corrupt = false;
    // queued records whether anything was pushed, so signal_ is issued at most once per read.
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        std::string_view body;
        for (;;) {
            const auto result = frames_.Next(body);
            if (result == broker::TwsFrameReader::Result::NeedMore) {
                break;
            }
            if (result == broker::TwsFrameReader::Result::Corrupt) {
                corrupt = true;
                break;
            }
            // After the handshake, a frame shorter than 4 bytes counts as corrupt and ends the
            // connection.
            if (handshakeDone_) {
                if (body.size() < 4) {
                    corrupt = true;
                    break;
                }
                Push(InboxItem::Kind::Frame, 0, body);
                queued = true;
                continue;
            }
            // The first frame of two text fields is the reply; anything before it is skipped.
            const auto version = broker::ParseTwsHandshakeReply(body);
            if (!version) {
                continue;
            }
            // A version outside the supported range counts as corrupt. Because handshakeDone_ is
            // still false, it is reported as 502.
            if (*version < broker::TwsMinServerVersion || *version > broker::TwsMaxServerVersion) {
                corrupt = true;
                break;
            }
            handshakeDone_ = true;
            Push(InboxItem::Kind::ConnectAck, *version);
            queued = true;
            // The keep-alive is a protobuf request, which only a current gateway reads.
            keepAlive_ = *version == broker::TwsMaxServerVersion;
            nextKeepAlive_ = now + timings_.keepAliveInterval;
        }
    }
    if (queued) {
        // The signal is issued after mutex_ is released.
        signal_.Issue();
    }
    // A read failure that follows a corrupt frame takes the corrupt path below.
    if (failed && !corrupt) {
        Lose(InboxItem::Kind::Error, handshakeDone_ ? SocketFailed : ConnectFailed);
        return false;
    }
    if (corrupt || ended) {
        // Before the handshake, any end or corruption is a failed connect (502). After it, the end
        // is reported as a close.
        if (handshakeDone_) {
            Lose(InboxItem::Kind::Closed, 0);
        } else {
            Lose(InboxItem::Kind::Error, ConnectFailed);
        }
        return false;
    }
    return true;
}

}  // namespace

// Returns the transport as the broker interface. The sink is held by reference, so it must outlive
// the transport.
std::unique_ptr<broker::IbkrMarketDataTransport> CreateLinuxIbkrMarketDataTransport(
    broker::IbkrMarketDataTransportSink& sink, LinuxIbkrTransportTimings timings) {
    return std::make_unique<LinuxIbkrMarketDataTransport>(sink, timings);
}

}  // namespace vantora::platform::linux
