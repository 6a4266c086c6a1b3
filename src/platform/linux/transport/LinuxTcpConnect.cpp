#include "platform/linux/transport/LinuxTcpConnect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantora::platform::linux {

namespace {

using Clock = std::chrono::steady_clock;

// Writable before the deadline, or false.
bool WaitWritable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, PollMillisecondsUntil(deadline, Clock::now()));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 && Clock::now() >= deadline) {
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

TcpConnectAttempt ConnectOne(const addrinfo& address, Clock::time_point grace) {
    const int fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    // Requests are small and each should leave at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return {fd, true};
    }
    if (errno == EINPROGRESS) {
        if (!WaitWritable(fd, grace)) {
            return {fd, false};
        }
        if (TcpConnectSucceeded(fd)) {
            return {fd, true};
        }
    }
    ::close(fd);
    return {};
}

}  // namespace

TcpConnectAttempt StartTcpConnect(const std::string& host, std::int32_t port, Clock::time_point grace) {
    if (port <= 0 || port > 65535) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return {};
    }
    TcpConnectAttempt attempt;
    for (const addrinfo* address = found; address != nullptr && attempt.fd < 0; address = address->ai_next) {
        attempt = ConnectOne(*address, grace);
    }
    ::freeaddrinfo(found);
    return attempt;
}

int PollMillisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

bool TcpConnectSucceeded(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace vantora::platform::linux
