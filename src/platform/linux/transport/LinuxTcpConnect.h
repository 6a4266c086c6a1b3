#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantora::platform::linux {

// A non-blocking TCP socket to host:port. Each address the name resolves to is tried until `grace`
// has passed; a connect still under way then is handed back unfinished, so the caller never waits
// on a far or silent host for longer than the grace.
struct TcpConnectAttempt {
    int fd = -1;  // -1: every address refused or failed
    bool connected = false;
};
TcpConnectAttempt StartTcpConnect(const std::string& host, std::int32_t port,
                                  std::chrono::steady_clock::time_point grace);

// Whether a connect left under way has succeeded, once the socket reports it writable.
bool TcpConnectSucceeded(int fd);

// A poll time-out that ends at `deadline`, capped at a minute; 0 once it has passed.
int PollMillisecondsUntil(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now);

}  // namespace vantora::platform::linux
