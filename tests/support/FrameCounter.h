#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vantora::testing {

// The first eight bytes of an existing file, shared with the process that watches the count of
// presented frames (tests pacing their input, the frame-cost bench). Null when it cannot be mapped.
inline std::uint64_t* MapFrameCounter(const char* path) {
    const int descriptor = ::open(path, O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    void* mapping = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    ::close(descriptor);
    return mapping == MAP_FAILED ? nullptr : static_cast<std::uint64_t*>(mapping);
}

inline void StoreFrameCount(std::uint64_t* counter, std::uint64_t frames) {
    if (counter != nullptr) {
        __atomic_store_n(counter, frames, __ATOMIC_RELEASE);
    }
}

}  // namespace vantora::testing
