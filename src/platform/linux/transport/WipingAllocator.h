#pragma once

#include <cstddef>
#include <memory>

#include "broker/SensitiveString.h"

namespace vantora::platform::linux {

// For the network read buffers, which can hold tokens: every block is zeroed before it is freed.
template <typename T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, std::size_t count) noexcept {
        broker::sensitive::SecureZero(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace vantora::platform::linux
