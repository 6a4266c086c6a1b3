#include "platform/linux/transport/LinuxTwsConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

void TwsInbox::Push(Item::Kind kind, std::int32_t value, std::string_view body) {
    items.push_back(Item{kind, bytes.size(), body.size(), value});
    bytes += body;
}

std::unique_ptr<LinuxTwsConnection> LinuxTwsConnection::Start(int fd, bool connected, broker::TwsSignal& signal,
                                                              const LinuxIbkrTransportTimings& timings,
                                                              Clock::time_point handshakeDeadline) {
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<LinuxTwsConnection> connection(new LinuxTwsConnection(fd, wakeFd, connected, signal, timings));
    auto& self = *connection;
    self.thread_ = std::thread([&self, handshakeDeadline] { self.Run(handshakeDeadline); });
    return connection;
}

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

LinuxTwsConnection::~LinuxTwsConnection() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    Wake();
    thread_.join();
    ::close(fd_);
    ::close(wakeFd_);
}

void LinuxTwsConnection::Send(std::string_view frames) {
    {
        std::lock_guard lock(mutex_);
        outbox_ += frames;
    }
    Wake();
}

void LinuxTwsConnection::TakeReceived(TwsInbox& into) {
    into.Clear();
    std::lock_guard lock(mutex_);
    std::swap(into, inbox_);
}

void LinuxTwsConnection::Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void LinuxTwsConnection::Lose(Kind kind, std::int32_t code) {
    ::shutdown(fd_, SHUT_RDWR);
    connected_ = false;
    {
        std::lock_guard lock(mutex_);
        inbox_.Push(kind, code);
    }
    signal_.Issue();
}

void LinuxTwsConnection::Run(Clock::time_point handshakeDeadline) noexcept {
    try {
        Loop(handshakeDeadline);
    } catch (...) {
        Lose(Kind::Error, SocketFailed);
    }
}

void LinuxTwsConnection::Loop(Clock::time_point handshakeDeadline) {
    lastReceive_ = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            sending_ += outbox_;
            outbox_.clear();
        }
        if (keepAlive_ && now - lastReceive_ >= timings_.silenceLimit) {
            Lose(Kind::Closed, 0);
            return;
        }
        if (keepAlive_ && now >= nextKeepAlive_) {
            keepAliveEncoder_.CurrentTime(sending_);
            nextKeepAlive_ = now + timings_.keepAliveInterval;
        }
        bool wantWrite = connecting_;
        std::optional<Clock::time_point> nextSlot;
        if (!connecting_ && !Flush(now, wantWrite, nextSlot)) {
            Lose(Kind::Error, SocketFailed);
            return;
        }
        if (!handshakeDone_ && now >= handshakeDeadline) {
            Lose(Kind::Error, ConnectFailed);
            return;
        }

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
        pollfd entries[2] = {{fd_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(entries, 2, PollMillisecondsUntil(wakeAt, now)) < 0 && errno != EINTR) {
            Lose(Kind::Error, SocketFailed);
            return;
        }
        if (entries[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
        }
        if (entries[0].revents == 0) {
            continue;
        }
        if (connecting_) {
            if (!TcpConnectSucceeded(fd_)) {
                Lose(Kind::Error, ConnectFailed);
                return;
            }
            connecting_ = false;
        } else if (!Read(Clock::now())) {
            return;
        }
    }
}

// Sends whole frames while the pacer allows; a frame the socket took only part of is finished first.
bool LinuxTwsConnection::Flush(Clock::time_point now, bool& wantWrite, std::optional<Clock::time_point>& nextSlot) {
    while (sendOffset_ < sending_.size()) {
        if (frameEnd_ <= sendOffset_) {
            if (!pacer_.TryTake(now)) {
                nextSlot = pacer_.NextSlot();
                break;
            }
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
    if (sendOffset_ == sending_.size()) {
        sending_.clear();
        sendOffset_ = frameEnd_ = 0;
    }
    return true;
}

bool LinuxTwsConnection::Read(Clock::time_point now) {
    constexpr std::size_t Chunk = 64 * 1024;
    bool ended = false;
    bool failed = false;
    for (;;) {
        char* target = frames_.Reserve(Chunk);
        const ssize_t received = ::recv(fd_, target, Chunk, MSG_DONTWAIT);
        if (received > 0) {
            frames_.Commit(static_cast<std::size_t>(received));
            lastReceive_ = now;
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
            if (handshakeDone_) {
                if (body.size() < 4) {
                    corrupt = true;
                    break;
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
                corrupt = true;
                break;
            }
            handshakeDone_ = true;
            inbox_.Push(Kind::ConnectAck, *version);
            queued = true;
            // The keep-alive is a protobuf request, which only a current gateway reads.
            keepAlive_ = *version == broker::TwsMaxServerVersion;
            nextKeepAlive_ = now + timings_.keepAliveInterval;
        }
    }
    if (queued) {
        signal_.Issue();
    }
    if (failed && !corrupt) {
        Lose(Kind::Error, handshakeDone_ ? SocketFailed : ConnectFailed);
        return false;
    }
    if (corrupt || ended) {
        if (handshakeDone_) {
            Lose(Kind::Closed, 0);
        } else {
            Lose(Kind::Error, ConnectFailed);
        }
        return false;
    }
    return true;
}

}  // namespace vantora::platform::linux
