#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace vantora::test {

// This process's resident memory in bytes, as the kernel counts it now.
inline std::uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace vantora::test
