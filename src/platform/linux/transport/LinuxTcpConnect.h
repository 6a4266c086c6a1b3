#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/transport/LinuxHostResolver.h"

namespace vantora::platform::linux {

// The address of a host given as an IP address; empty for a name, which needs a lookup, and for a
// port out of range.
std::optional<HostAddresses> NumericHostAddresses(const std::string& host, std::int32_t port);

// A non-blocking TCP socket to one of the addresses, tried in order from `next` (which moves past
// each one tried) until `grace` has passed; a connect still under way then is handed back
// unfinished, so the caller never waits on a far or silent host for longer than the grace.
struct TcpConnectAttempt {
    int fd = -1;  // -1: every address refused or failed
    bool connected = false;
    int error = 0;  // with no socket: the errno of the last address tried, 0 when none was
};
TcpConnectAttempt StartTcpConnect(const HostAddresses& addresses, std::size_t& next,
                                  std::chrono::steady_clock::time_point grace);

// Once the socket reports it writable, why a connect left under way failed: its errno, or 0 when
// it succeeded.
int TcpConnectError(int fd);

// A poll time-out that ends at `deadline`, capped at a minute; 0 once it has passed.
int PollMillisecondsUntil(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now);

}  // namespace vantora::platform::linux
