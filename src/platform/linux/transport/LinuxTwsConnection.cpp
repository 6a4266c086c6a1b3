/*
 * Runs one TWS connection on its own socket thread. The thread optionally looks up the host,
 * connects, sends the handshake request and then paced frames, and reads length-prefixed frames
 * into a size-bounded inbox, ending with an ending item when the connection is lost. Other threads
 * hand over bytes with Send and take what arrived with TakeReceived, both under mutex_. An eventfd
 * wakes the thread's poll whenever they do so or when a lookup delivers its result through a
 * shared mailbox. signal_ is issued whenever the inbox gains items or an ending.
 */
#include "platform/linux/transport/LinuxTwsConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cerrno>

#include "broker/ibkr/tws/TwsClientErrors.h"
#include "platform/linux/transport/LinuxTcpConnect.h"

namespace vantora::platform::linux {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = TwsInbox::Item::Kind;

constexpr std::int32_t ConnectFailed = broker::TwsErrorConnectFailed;
constexpr std::int32_t SocketFailed = broker::TwsErrorSocketFailed;

}  // namespace

// Bodies are appended to one shared string, and each item records where its body starts there and
// how long it is. Example: pushing "ab" and then "cde" gives items at offset 0 with length 2 and
// at offset 2 with length 3.
void TwsInbox::Push(Item::Kind kind, std::int32_t value, std::string_view body) {
    items.push_back(Item{kind, bytes.size(), body.size(), value});
    bytes += body;
}

void TwsInbox::Clear() noexcept {
    bytes.clear();
    items.clear();
    // The ending and its cause are reset as well, so a reused inbox never reports an earlier loss
    // again.
    ending.reset();
    endingCause.clear();
    // One large frame or a full batch must not stay allocated for good.
    if (bytes.capacity() > TwsInboxLimit) {
        std::string().swap(bytes);
    }
    if (items.capacity() * sizeof(Item) > TwsInboxLimit) {
        std::vector<Item>().swap(items);
    }
}

// Takes over `fd`, either connected or still connecting. Each failure before the object exists
// closes it here; after that, the object's destructor closes it. Null means the connection could
// not be started.
std::unique_ptr<LinuxTwsConnection> LinuxTwsConnection::Start(int fd, bool connected, broker::TwsSignal& signal,
                                                              const LinuxIbkrTransportTimings& timings,
                                                              Clock::time_point handshakeDeadline) noexcept {
    // Non-blocking, so neither Wake's write nor the loop's drain can ever block.
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<LinuxTwsConnection> connection;
    try {
        connection.reset(new LinuxTwsConnection(fd, wakeFd, connected, signal, timings));
    } catch (...) {
        ::close(fd);
        ::close(wakeFd);
        // The constructor threw, so no object owns either descriptor yet, and both are closed
        // here.
        return nullptr;
    }
    return Launch(std::move(connection), handshakeDeadline);
}

// Starts with no socket and resolving_ set, so the loop neither polls nor sends until the lookup's
// result has run on the socket thread and a connect to the first address has begun.
std::unique_ptr<LinuxTwsConnection> LinuxTwsConnection::StartByName(const std::string& host, std::int32_t port,
                                                                    broker::TwsSignal& signal,
                                                                    const LinuxIbkrTransportTimings& timings,
                                                                    Clock::time_point handshakeDeadline,
                                                                    HostLookupSeam beforeHostLookup) noexcept {
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        return nullptr;
    }
    std::unique_ptr<LinuxTwsConnection> connection;
    try {
        connection.reset(new LinuxTwsConnection(-1, wakeFd, false, signal, timings));
        // Shared with the poster, so the mailbox outlives the connection when a lookup finishes
        // after the connection has gone.
        auto mailbox = std::make_shared<LookupMailbox>();
        mailbox->wakeFd = wakeFd;
        connection->lookup_ = mailbox;
        connection->resolving_ = true;
        auto& self = *connection;
        // The result is run on the socket thread; once the connection is gone the mailbox refuses it.
        ResolveHostAsync(
            host, std::to_string(port),
            [mailbox](std::function<void()> delivery) {
                // Storing the delivery and checking `open` under the same lock that the destructor
                // takes means a delivery is either refused or cleared before the object goes away.
                std::lock_guard lock(mailbox->mutex);
                if (!mailbox->open) {
                    return false;
                }
                mailbox->delivery = std::move(delivery);
                // The eventfd write makes the socket thread's poll return, so the delivery runs
                // without waiting out a time-out.
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto written = ::write(mailbox->wakeFd, &one, sizeof one);
                return true;
            },
            [&self](const boost::system::error_code& error, HostAddresses addresses) {
                // Runs on the socket thread inside Loop. On an error addresses_ stays empty, so
                // ConnectNextAddress finds nothing to try and FailConnect reports this lookup
                // error as the cause.
                self.resolving_ = false;
                if (error) {
                    self.connectFailure_ = error;
                } else {
                    self.addresses_ = std::move(addresses);
                }
            },
            std::move(beforeHostLookup));
    } catch (...) {
        // Once the object exists, its destructor closes wakeFd when `connection` is destroyed, so
        // closing it here as well would close it twice.
        if (!connection) {
            ::close(wakeFd);
        }
        return nullptr;
    }
    return Launch(std::move(connection), handshakeDeadline);
}

// A thread that cannot start is a connect that failed; that path allocates nothing.
std::unique_ptr<LinuxTwsConnection> LinuxTwsConnection::Launch(std::unique_ptr<LinuxTwsConnection> connection,
                                                               Clock::time_point handshakeDeadline) noexcept {
    try {
        auto& self = *connection;
        // The thread holds a reference to the object, which the unique_ptr keeps at a fixed
        // address; the destructor joins the thread before any member goes away.
        self.thread_ = std::thread([&self, handshakeDeadline] { self.Run(handshakeDeadline); });
    } catch (...) {
        return nullptr;
    }
    return connection;
}

// frameEnd_ already spans the handshake request, so Flush sends it without taking a pacer slot.
// connecting_ makes the loop first wait for the socket to become writable.
LinuxTwsConnection::LinuxTwsConnection(int fd, int wakeFd, bool connected, broker::TwsSignal& signal,
                                       const LinuxIbkrTransportTimings& timings)
    : fd_(fd),
      wakeFd_(wakeFd),
      signal_(signal),
      timings_(timings),
      sending_(broker::TwsHandshakeRequest()),
      // The handshake request goes first and is not one of the paced messages.
      frameEnd_(sending_.size()),
      connecting_(!connected) {}

// Order matters: stop the loop, close the mailbox, wake the thread and join it, and only then
// close the descriptors, so the thread never polls a closed or reused descriptor.
LinuxTwsConnection::~LinuxTwsConnection() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (lookup_) {
        std::lock_guard lock(lookup_->mutex);
        lookup_->open = false;
        // A delivery holds a reference to this connection and must not run after it.
        lookup_->delivery = nullptr;
    }
    Wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    ::close(wakeFd_);
}

void LinuxTwsConnection::Send(std::string_view frames) {
    {
        std::lock_guard lock(mutex_);
        // Bytes only wait in outbox_; the socket thread moves them into sending_ at its next pass.
        outbox_ += frames;
    }
    Wake();
}

void LinuxTwsConnection::TakeReceived(TwsInbox& into) {
    // The caller's buffer is emptied and then swapped in, so the caller gets the queued items and
    // the inbox reuses the caller's capacity.
    into.Clear();
    bool wasFull = false;
    {
        std::lock_guard lock(mutex_);
        // Measured before the swap, because afterwards the inbox is empty.
        wasFull = inbox_.Footprint() >= TwsInboxLimit;
        std::swap(into, inbox_);
    }
    // The socket thread stopped reading when the inbox filled up.
    if (wasFull) {
        Wake();
    }
}

void LinuxTwsConnection::Wake() const {
    const std::uint64_t one = 1;
    // Wakes add up in the eventfd counter and one read clears them all, so a write that fails
    // leaves the pending count to wake poll anyway.
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void LinuxTwsConnection::Lose(Kind kind, std::int32_t code, boost::system::error_code cause) noexcept {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
    connected_ = false;
    {
        std::lock_guard lock(mutex_);
        // Each loss overwrites any earlier ending; the ending item carries no body.
        inbox_.ending = TwsInbox::Item{kind, 0, 0, code};
        inbox_.endingCause = cause;
    }
    signal_.Issue();
}

void LinuxTwsConnection::FailConnect() noexcept {
    // The cause is the last connect error, or the lookup error when no address was ever tried.
    Lose(Kind::Error, ConnectFailed, connectFailure_);
}

void LinuxTwsConnection::Run(Clock::time_point handshakeDeadline) noexcept {
    try {
        Loop(handshakeDeadline);
    } catch (...) {
        // An exception out of the loop, such as a failed allocation, counts as a connect failure
        // before the handshake reply and as a socket failure after it.
        Lose(Kind::Error, handshakeDone_ ? SocketFailed : ConnectFailed);
    }
}

bool LinuxTwsConnection::ConnectNextAddress() {
    if (fd_ >= 0) {
        ::close(fd_);
        // The address that failed has its socket closed before the next one is tried.
        fd_ = -1;
    }
    // Never waits: a connect under way is finished by the loop.
    const auto attempt = StartTcpConnect(addresses_, nextAddress_, Clock::now());
    fd_ = attempt.fd;
    connecting_ = !attempt.connected;
    if (attempt.error != 0) {
        // The error is only assigned when non-zero, so a socket still connecting does not erase
        // the cause of an earlier failure.
        connectFailure_.assign(attempt.error, boost::system::system_category());
    }
    return fd_ >= 0;
}

void LinuxTwsConnection::Loop(Clock::time_point handshakeDeadline) {
    // Silence is counted from the start of the loop, before anything has arrived.
    lastReceive_ = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        std::function<void()> delivery;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            // After this hand-over, only this thread touches sending_.
            sending_ += outbox_;
            outbox_.clear();
        }
        if (resolving_) {
            {
                std::lock_guard lock(lookup_->mutex);
                // The delivery is taken out under the mailbox lock and run outside it, so the
                // poster never waits on the lookup's handler.
                delivery.swap(lookup_->delivery);
            }
            if (delivery) {
                delivery();
                // resolving_ is false only once the handler has run, and then the connect to the
                // first address begins.
                if (!resolving_ && !ConnectNextAddress()) {
                    FailConnect();
                    return;
                }
            }
        }
        if (readPaused_) {
            // TakeReceived may have made room, so frames held in the buffer are queued again on
            // each pass while reads are paused.
            bool queued = false;
            const auto result = QueueFrames(now, queued);
            if (queued) {
                signal_.Issue();
            }
            if (result == Queued::Corrupt) {
                Lose(Kind::Closed, 0);
                return;
            }
            readPaused_ = result == Queued::Full;
            if (!readPaused_) {
                // Held back by us, not silent.
                lastReceive_ = now;
            }
        }
        // Silence only counts once the keep-alive is on and reads are not paused, since a paused
        // reader hears nothing by its own choice.
        if (keepAlive_ && !readPaused_ && now - lastReceive_ >= timings_.silenceLimit) {
            Lose(Kind::Closed, 0);
            return;
        }
        if (keepAlive_ && now >= nextKeepAlive_) {
            // The keep-alive request is appended to sending_, so it goes through the pacer like
            // any other frame.
            keepAliveEncoder_.CurrentTime(sending_);
            nextKeepAlive_ = now + timings_.keepAliveInterval;
        }
        // While connecting, poll watches for writability, which signals that the connect has
        // completed; Flush also sets this when the socket's send buffer is full.
        bool wantWrite = connecting_;
        std::optional<Clock::time_point> nextSlot;
        if (!resolving_ && !connecting_ && !Flush(now, wantWrite, nextSlot)) {
            Lose(Kind::Error, SocketFailed);
            return;
        }
        // One deadline covers the lookup, the connect and the handshake reply together.
        if (!handshakeDone_ && now >= handshakeDeadline) {
            Lose(Kind::Error, ConnectFailed, boost::asio::error::timed_out);
            return;
        }

        // The poll wakes at the earliest of a minute, the handshake deadline, the next keep-alive,
        // the silence limit and the next pacer slot. Example: a keep-alive due in 5 s and silence
        // allowed for 40 s more give a 5000 ms time-out.
        Clock::time_point wakeAt = now + std::chrono::seconds(60);
        if (!handshakeDone_) {
            wakeAt = std::min(wakeAt, handshakeDeadline);
        }
        if (keepAlive_ && !readPaused_) {
            wakeAt = std::min({wakeAt, nextKeepAlive_, lastReceive_ + timings_.silenceLimit});
        }
        if (nextSlot) {
            wakeAt = std::min(wakeAt, *nextSlot);
        }
        const bool wantRead = !resolving_ && !connecting_ && !readPaused_;
        const short events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
        // A -1 descriptor makes poll ignore the entry, so with nothing wanted, including during
        // the lookup when fd_ is -1, only the eventfd is watched.
        pollfd entries[2] = {{events != 0 ? fd_ : -1, events, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(entries, 2, PollMillisecondsUntil(wakeAt, now)) < 0 && errno != EINTR) {
            Lose(Kind::Error, SocketFailed);
            return;
        }
        if (entries[1].revents != 0) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter to zero, so the next poll blocks again.
            [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
        }
        if (entries[0].revents == 0) {
            // A time-out or a wake alone: the next pass handles deadlines, new bytes and
            // deliveries.
            continue;
        }
        if (connecting_) {
            // Writable while connecting: SO_ERROR tells whether the connect succeeded, and on
            // failure the next address is tried with this error kept as the cause.
            if (const int error = TcpConnectError(fd_); error == 0) {
                connecting_ = false;
            } else {
                connectFailure_.assign(error, boost::system::system_category());
                if (!ConnectNextAddress()) {
                    FailConnect();
                    return;
                }
            }
        } else if (wantRead && !Read(Clock::now())) {
            return;
        }
    }
}
// Sends whole frames while the pacer allows; a frame the socket took only part of is finished first.
bool LinuxTwsConnection::Flush(Clock::time_point now, bool& wantWrite, std::optional<Clock::time_point>& nextSlot) {
    while (sendOffset_ < sending_.size()) {
        // At a frame boundary, starting the next frame needs a pacer slot; a refusal records when
        // the next slot opens, for the poll time-out.
        if (frameEnd_ <= sendOffset_) {
            if (!pacer_.TryTake(now)) {
                nextSlot = pacer_.NextSlot();
                break;
            }
            // Each frame is a 4-byte big-endian length followed by its body. Example: a length of
            // 10 puts frameEnd_ 14 bytes past sendOffset_.
            frameEnd_ = sendOffset_ + 4 + broker::ReadBigEndian32(sending_.data() + sendOffset_);
        }
        const ssize_t sent =
            ::send(fd_, sending_.data() + sendOffset_, frameEnd_ - sendOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wantWrite = true;
            break;
        }
        if (sent < 0) {
            return false;
        }
        sendOffset_ += static_cast<std::size_t>(sent);
    }
    // The sent prefix is kept until the whole buffer has gone, and only then is the buffer cleared
    // and both offsets reset.
    if (sendOffset_ == sending_.size()) {
        sending_.clear();
        sendOffset_ = frameEnd_ = 0;
    }
    return true;
}

// Reads a bounded round: until the socket has nothing more, the inbox is full, or a stop is asked for,
// so the loop comes back to its deadlines, the stop and the sending. Each chunk's whole frames are
// queued at once, so the buffer holds at most one partial frame and a chunk.
bool LinuxTwsConnection::Read(Clock::time_point now) {
    constexpr std::size_t Chunk = 64 * 1024;
    // Sixteen 64 KiB chunks cap one round at 1 MiB.
    constexpr int ChunksPerRound = 16;
    bool queued = false;
    Queued result = Queued::Room;
    bool ended = false;
    bool failed = false;
    int failure = 0;
    for (int round = 0; round < ChunksPerRound && result == Queued::Room; ++round) {
        char* target = frames_.Reserve(Chunk);
        const ssize_t received = ::recv(fd_, target, Chunk, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) {
            // An EINTR still uses up one of the round's chunks.
            continue;
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // A zero-byte read is the peer's orderly end, and a negative one is a socket error whose
        // errno is kept as the cause.
        if (received <= 0) {
            ended = received == 0;
            failed = received < 0;
            failure = failed ? errno : 0;
            break;
        }
        frames_.Commit(static_cast<std::size_t>(received));
        lastReceive_ = now;
        result = QueueFrames(now, queued);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        // A read shorter than a chunk means the socket had nothing more at that moment, which
        // saves a recv that would only return EAGAIN.
        if (static_cast<std::size_t>(received) < Chunk) {
            break;
        }
    }
    if (queued) {
        signal_.Issue();
    }
    // Whatever whole frames arrived before an end or a failure were queued ahead of it.
    if (failed) {
        // A failure before the handshake reply is reported as a failed connect.
        Lose(Kind::Error, handshakeDone_ ? SocketFailed : ConnectFailed,
             boost::system::error_code(failure, boost::system::system_category()));
        return false;
    }
    // A malformed frame or the peer's end is a plain close once the handshake is done, and a
    // failed connect before it.
    if (result == Queued::Corrupt || ended) {
        if (handshakeDone_) {
            Lose(Kind::Closed, 0);
        } else {
            Lose(Kind::Error, ConnectFailed);
        }
        return false;
    }
    // A full inbox pauses reads, and the loop retries the queueing on each pass until room
    // appears.
    readPaused_ = result == Queued::Full;
    return true;
}

// Moves whole frames from the buffer into the inbox until it is full.
LinuxTwsConnection::Queued LinuxTwsConnection::QueueFrames(Clock::time_point now, bool& queued) {
    // mutex_ is held for the whole pass because TakeReceived swaps the inbox from another thread.
    std::lock_guard lock(mutex_);
    std::string_view body;
    for (;;) {
        // The limit is checked before each frame, so the inbox can exceed it by at most one frame.
        if (inbox_.Footprint() >= TwsInboxLimit) {
            return Queued::Full;
        }
        const auto result = frames_.Next(body);
        if (result == broker::TwsFrameReader::Result::NeedMore) {
            return Queued::Room;
        }
        if (result == broker::TwsFrameReader::Result::Corrupt) {
            return Queued::Corrupt;
        }
        if (handshakeDone_) {
            // After the handshake, a frame body shorter than 4 bytes counts as corrupt.
            if (body.size() < 4) {
                return Queued::Corrupt;
            }
            inbox_.Push(Kind::Frame, 0, body);
            queued = true;
            continue;
        }
        // The first frame of two text fields is the reply; anything before it is skipped.
        const auto version = broker::ParseTwsHandshakeReply(body);
        if (!version) {
            continue;
        }
        if (*version < broker::TwsMinServerVersion || *version > broker::TwsMaxServerVersion) {
            // A server version outside the supported range is corrupt, and Read reports it as a
            // failed connect.
            return Queued::Corrupt;
        }
        handshakeDone_ = true;
        // The reply becomes a ConnectAck item with the server version as its value and no body.
        inbox_.Push(Kind::ConnectAck, *version);
        queued = true;
        // The keep-alive is a protobuf request, which only a current gateway reads.
        keepAlive_ = *version == broker::TwsMaxServerVersion;
        // The first keep-alive falls one interval after the handshake reply.
        nextKeepAlive_ = now + timings_.keepAliveInterval;
    }
}

}  // namespace vantora::platform::linux
