/*
 * Opens TCP connections and writes to them, with every blocking step bounded by one steady-clock
 * deadline. ConnectTcp resolves the host and tries each address in turn through ConnectOne, which
 * starts a non-blocking connect and waits for it with WaitFor. SendAllBefore pushes bytes with
 * non-blocking sends and calls WaitFor whenever the socket is full. WaitFor polls again after
 * signal interruptions and after poll's own capped timeout, until the deadline passes.
 */
#include "platform/linux/LinuxTcpConnect.h"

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

int MillisecondsUntil(Clock::time_point deadline) {
    // Rounds up, so a deadline 0.4 ms away waits 1 ms instead of 0 and does not spin. A passed
    // deadline gives 0, and a far one is waited out in slices of at most 60000 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
        if (ready > 0) {
            return true;
        }
        // A timeout that comes before the deadline, from the cap or from rounding, polls again.
        if (ready == 0 && Clock::now() >= deadline) {
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

int ConnectOne(const addrinfo& address, Clock::time_point deadline) {
    const int fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    // Only an in-progress connect is waited on. Any other connect error, or a wait that runs out,
    // closes the socket.
    if (!connected && errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t length = sizeof error;
        // Writability alone does not mean success; SO_ERROR tells whether the connect went
        // through.
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
        ::close(fd);
        return -1;
    }
    // Requests are small and each should leave at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

int ConnectTcp(const std::string& host, std::int32_t port, Clock::time_point deadline) {
    // Port 0 or 70000 fails here, before any lookup.
    if (port <= 0 || port > 65535) {
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so it is never looked up as a service name.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    // Stops at the first connected socket, at the end of the list, or once the deadline has
    // passed.
    for (const addrinfo* address = found; address != nullptr && fd < 0 && Clock::now() < deadline;
         address = address->ai_next) {
        fd = ConnectOne(*address, deadline);
    }
    ::freeaddrinfo(found);
    return fd;
}

bool SendAllBefore(int fd, const char* bytes, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline)) {
                return false;
            }
        } else {
            // A send of 0 bytes while data remains also ends here as a failure.
            return false;
        }
    }
    return true;
}

}  // namespace vantora::platform::linux
