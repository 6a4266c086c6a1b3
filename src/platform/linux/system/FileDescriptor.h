/*
 * Move-only owner of one descriptor, where -1 means none. Reset closes any held descriptor before
 * taking the new value, and Release hands the descriptor off without closing it.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace vantora::platform::linux {

// Owns one file descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int value) : value_(value) {}
    FileDescriptor(FileDescriptor&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
    // Moving into itself keeps the descriptor open: the exchange sets value_ to -1 before Reset
    // checks it, and Reset then stores the old value back.
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        Reset(std::exchange(other.value_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Reset(); }

    void Reset(int value = -1) noexcept {
        if (value_ >= 0)
            ::close(value_);
        value_ = value;
    }
    int Get() const { return value_; }
    int Release() { return std::exchange(value_, -1); }

private:
    int value_ = -1;
};

}  // namespace vantora::platform::linux
