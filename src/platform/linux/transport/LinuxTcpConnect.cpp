/*
 * Opens non-blocking TCP sockets to a host's addresses in turn, waiting on a connect that is under
 * way only until a grace time and then handing the socket back unfinished. StartTcpConnect walks
 * the list through ConnectOne, which creates the socket, turns on TCP_NODELAY and, on EINPROGRESS,
 * polls for writability in WaitWritable. The poll time-outs come from PollMillisecondsUntil, and
 * TcpConnectError reads the socket's pending error once it is writable. NumericHostAddresses lets
 * an IP literal skip the lookup.
 */
#include "platform/linux/transport/LinuxTcpConnect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cerrno>

namespace vantora::platform::linux {

namespace {

using Clock = std::chrono::steady_clock;

// Writable before the deadline, or false.
bool WaitWritable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        // The time left is worked out again on each pass, so a poll cut short by EINTR resumes
        // with only the remainder rather than a fresh wait.
        const int ready = ::poll(&entry, 1, PollMillisecondsUntil(deadline, Clock::now()));
        if (ready > 0) {
            return true;
        }
        // A zero return before the deadline only means the one-minute cap ran out, so the wait
        // goes on.
        if (ready == 0 && Clock::now() >= deadline) {
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

TcpConnectAttempt ConnectOne(const boost::asio::ip::tcp::endpoint& address, Clock::time_point grace) {
    const int fd = ::socket(address.data()->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {-1, false, errno};
    }
    // Requests are small and each should leave at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, address.data(), static_cast<socklen_t>(address.size())) == 0) {
        return {fd, true};
    }
    int error = errno;
    if (error == EINPROGRESS) {
        if (!WaitWritable(fd, grace)) {
            // The grace ran out with the connect still under way: the open socket goes back with
            // connected false, for the caller to finish or abandon.
            return {fd, false};
        }
        error = TcpConnectError(fd);
        if (error == 0) {
            return {fd, true};
        }
    }
    ::close(fd);
    return {-1, false, error};
}

}  // namespace

std::optional<HostAddresses> NumericHostAddresses(const std::string& host, std::int32_t port) {
    if (port <= 0 || port > 65535) {
        return std::nullopt;
    }
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(host, error);
    if (error) {
        return std::nullopt;
    }
    return HostAddresses{{address, static_cast<std::uint16_t>(port)}};
}

TcpConnectAttempt StartTcpConnect(const HostAddresses& addresses, std::size_t& next, Clock::time_point grace) {
    TcpConnectAttempt attempt;
    while (attempt.fd < 0 && next < addresses.size()) {
        // `next` is advanced before the call, so an address that failed is never tried again, and
        // the loop stops at the first address that yields a socket.
        attempt = ConnectOne(addresses[next++], grace);
    }
    return attempt;
}

int PollMillisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
    // Rounding up keeps a remainder such as 0.4 ms from becoming 0, which would make poll return
    // at once and spin. Examples: 2.5 s left gives 2500, 90 s left gives the 60000 cap, and a
    // passed deadline gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

int TcpConnectError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

}  // namespace vantora::platform::linux
