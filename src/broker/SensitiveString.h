#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vantora::broker::sensitive {

// Zeroes bytes in a way the optimizer may not drop, even right before the memory is freed.
void SecureZero(void* bytes, std::size_t count) noexcept;

// A string for secrets. Its text always lives on the heap (never in an inline buffer that a
// move would copy), and every block it gives back is zeroed over its whole capacity first:
// on Clear, Reset, growth, reassignment and destruction.
template <typename Char, typename Allocator = std::allocator<Char>>
class BasicSensitiveString {
    static_assert(std::is_same_v<Char, char>, "secrets are byte strings");

public:
    using value_type = Char;
    using size_type = std::size_t;
    using allocator_type = Allocator;
    using view_type = std::basic_string_view<Char>;
    using iterator = Char*;
    using const_iterator = const Char*;

    BasicSensitiveString() noexcept(std::is_nothrow_default_constructible_v<Allocator>) = default;
    explicit BasicSensitiveString(const Allocator& allocator) noexcept : allocator_(allocator) {}
    explicit BasicSensitiveString(view_type text, const Allocator& allocator = Allocator()) : allocator_(allocator) {
        append(text);
    }
    BasicSensitiveString(const BasicSensitiveString& other) : allocator_(other.allocator_) { append(other.view()); }
    BasicSensitiveString(BasicSensitiveString&& other) noexcept
        : allocator_(other.allocator_),
          data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ~BasicSensitiveString() { Reset(); }

    BasicSensitiveString& operator=(const BasicSensitiveString& other) {
        if (this != &other) {
            assign(other.view());
        }
        return *this;
    }
    BasicSensitiveString& operator=(BasicSensitiveString&& other) noexcept {
        if (this != &other) {
            Reset();
            allocator_ = other.allocator_;
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    BasicSensitiveString& operator=(view_type text) { return assign(text); }

    // Zeroes the whole block and empties the text; the block stays for the next value.
    void Clear() noexcept {
        if (data_ != nullptr) {
            SecureZero(data_, (capacity_ + 1) * sizeof(Char));
        }
        size_ = 0;
    }
    // Zeroes and frees the block and leaves a valid empty string without storage.
    void Reset() noexcept {
        Release();
        size_ = 0;
        capacity_ = 0;
    }
    void clear() noexcept { Clear(); }

    size_type size() const noexcept { return size_; }
    size_type length() const noexcept { return size_; }
    size_type capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    size_type max_size() const noexcept { return (std::numeric_limits<size_type>::max() / sizeof(Char)) / 2; }

    Char* data() noexcept { return data_ != nullptr ? data_ : EmptyText(); }
    const Char* data() const noexcept { return data_ != nullptr ? data_ : EmptyText(); }
    const Char* c_str() const noexcept { return data(); }
    view_type view() const noexcept { return view_type(data(), size_); }
    operator view_type() const noexcept { return view(); }

    Char& operator[](size_type index) noexcept { return data()[index]; }
    const Char& operator[](size_type index) const noexcept { return data()[index]; }
    Char& back() noexcept { return data_[size_ - 1]; }
    const Char& back() const noexcept { return data_[size_ - 1]; }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }

    void reserve(size_type wanted) {
        if (wanted > max_size()) {
            throw std::length_error("sensitive string too long");
        }
        if (wanted > capacity_) {
            Reallocate(wanted);
        }
    }
    // New characters are zero.
    void resize(size_type count, Char fill = Char()) {
        if (count > size_) {
            append(count - size_, fill);
        } else {
            SecureZero(data_ + count, (size_ - count) * sizeof(Char));
            size_ = count;
        }
    }
    BasicSensitiveString& assign(view_type text) {
        if (text.size() > capacity_) {
            // Reallocating wipes and frees the old block; copy first in case text lies inside it.
            BasicSensitiveString copy(text, allocator_);
            *this = std::move(copy);
            return *this;
        }
        if (data_ == nullptr) {
            return *this;  // text is empty and there is no block
        }
        // move, not copy: text may be part of our own block
        std::char_traits<Char>::move(data_, text.data(), text.size());
        SecureZero(data_ + text.size(), (capacity_ + 1 - text.size()) * sizeof(Char));
        size_ = text.size();
        return *this;
    }
    BasicSensitiveString& append(view_type text) {
        if (text.empty()) {
            return *this;
        }
        if (text.size() > max_size() - size_) {
            throw std::length_error("sensitive string too long");
        }
        if (size_ + text.size() > capacity_) {
            // text may lie inside our own block, so it is copied from there before the old block is wiped.
            Grow(NextCapacity(size_ + text.size()), text);
            return *this;
        }
        std::copy_n(text.data(), text.size(), data_ + size_);
        size_ += text.size();
        data_[size_] = Char();
        return *this;
    }
    BasicSensitiveString& append(const Char* text, size_type count) { return append(view_type(text, count)); }
    BasicSensitiveString& append(size_type count, Char character) {
        if (count > max_size() - size_) {
            throw std::length_error("sensitive string too long");
        }
        reserve(NextCapacity(size_ + count));
        std::fill_n(data_ + size_, count, character);
        size_ += count;
        if (data_ != nullptr) {
            data_[size_] = Char();
        }
        return *this;
    }
    void push_back(Char character) { append(1, character); }
    void pop_back() noexcept {
        --size_;
        data_[size_] = Char();
    }
    BasicSensitiveString& operator+=(view_type text) { return append(text); }
    BasicSensitiveString& operator+=(Char character) {
        push_back(character);
        return *this;
    }

    friend bool operator==(const BasicSensitiveString& left, const BasicSensitiveString& right) noexcept {
        return left.view() == right.view();
    }
    friend bool operator==(const BasicSensitiveString& left, view_type right) noexcept { return left.view() == right; }

private:
    static Char* EmptyText() noexcept {
        static constexpr Char empty[1] = {Char()};
        return const_cast<Char*>(empty);
    }

    size_type NextCapacity(size_type needed) const noexcept {
        if (needed <= capacity_) {
            return capacity_;
        }
        const size_type doubled = capacity_ < max_size() / 2 ? capacity_ * 2 : max_size();
        return std::max(needed, doubled);
    }

    void Reallocate(size_type capacity) { Grow(capacity, view_type()); }

    // Moves the text, then extra, into a new block of the given capacity.
    void Grow(size_type capacity, view_type extra) {
        Char* block = std::allocator_traits<Allocator>::allocate(allocator_, capacity + 1);
        std::fill_n(block, capacity + 1, Char());
        std::copy_n(data(), size_, block);
        std::copy_n(extra.data(), extra.size(), block + size_);
        const size_type size = size_ + extra.size();
        Release();
        data_ = block;
        size_ = size;
        capacity_ = capacity;
    }

    void Release() noexcept {
        if (data_ != nullptr) {
            SecureZero(data_, (capacity_ + 1) * sizeof(Char));
            std::allocator_traits<Allocator>::deallocate(allocator_, data_, capacity_ + 1);
            data_ = nullptr;
        }
    }

    [[no_unique_address]] Allocator allocator_{};
    Char* data_ = nullptr;
    size_type size_ = 0;
    size_type capacity_ = 0;
};

using SensitiveString = BasicSensitiveString<char>;

// Stand-in for a runtime byte buffer: a fixed block with a current length, zeroed before it is freed.
class WipedBytes {
public:
    explicit WipedBytes(std::uint32_t capacity);
    ~WipedBytes();
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;

    std::uint32_t Capacity() const noexcept { return capacity_; }
    std::uint32_t Length() const noexcept { return length_; }
    void SetLength(std::uint32_t length) noexcept { length_ = std::min(length, capacity_); }
    unsigned char* Data() noexcept { return bytes_.get(); }
    const unsigned char* Data() const noexcept { return bytes_.get(); }
    std::string_view View() const noexcept { return {reinterpret_cast<const char*>(bytes_.get()), length_}; }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
};

// A copy of secret bytes handed to the HTTP client as a request body.
class SensitiveBuffer {
public:
    SensitiveBuffer() noexcept;
    ~SensitiveBuffer();
    SensitiveBuffer(const SensitiveBuffer&) = delete;
    SensitiveBuffer& operator=(const SensitiveBuffer&) = delete;

    // False, with the object left empty, for no bytes, more than 0xFFFFFFFF bytes or a failed allocation.
    bool Assign(std::string_view bytes) noexcept;
    // Another reference to the held block; null when empty. Clear zeroes the block it points to.
    std::shared_ptr<const WipedBytes> Buffer() const noexcept;
    void Clear() noexcept;
    bool Empty() const noexcept;
    std::uint64_t Size() const noexcept;

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

}  // namespace vantora::broker::sensitive
