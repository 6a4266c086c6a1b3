#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantora::platform::linux {

// A connected non-blocking TCP socket to host:port, trying each address the name resolves to until the
// deadline; -1 when none answered in time.
int ConnectTcp(const std::string& host, std::int32_t port, std::chrono::steady_clock::time_point deadline);

// Writes all of bytes to a non-blocking socket before the deadline.
bool SendAllBefore(int fd, const char* bytes, std::size_t size, std::chrono::steady_clock::time_point deadline);

}  // namespace vantora::platform::linux
