/*
 * Holds the out-of-line parts of the secret types: the zeroing call, the fixed WipedBytes block
 * and SensitiveBuffer. SensitiveBuffer keeps a shared WipedBytes that Buffer hands out, plus a
 * cached pointer and count, so Clear can zero the bytes while another holder still has the block.
 */
#include "broker/SensitiveString.h"

#include <cstring>
#include <new>

namespace vantora::broker::sensitive {

void SecureZero(void* bytes, std::size_t count) noexcept {
    if (bytes != nullptr && count != 0) {
        // explicit_bzero is the C library's zeroing call that the compiler may not drop as a dead
        // store.
        explicit_bzero(bytes, count);
    }
}

// The trailing () value-initializes the block, so its unused capacity starts at zero.
WipedBytes::WipedBytes(std::uint32_t capacity) : bytes_(new unsigned char[capacity]()), capacity_(capacity) {}

WipedBytes::~WipedBytes() {
    SecureZero(bytes_.get(), capacity_);
}

class SensitiveBuffer::Implementation {
public:
    std::shared_ptr<WipedBytes> buffer;
    unsigned char* bytes = nullptr;
    std::uint64_t count = 0;
};

SensitiveBuffer::SensitiveBuffer() noexcept = default;

SensitiveBuffer::~SensitiveBuffer() {
    Clear();
}

bool SensitiveBuffer::Assign(std::string_view bytes) noexcept {
    // Clearing first means a refused or failed Assign leaves the object empty rather than holding
    // the old secret.
    Clear();
    // The upper bound keeps the size within the 32-bit length that WipedBytes stores.
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) {
        return false;
    }
    try {
        if (!implementation_) {
            implementation_ = std::make_unique<Implementation>();
        }
        const auto length = static_cast<std::uint32_t>(bytes.size());
        auto buffer = std::make_shared<WipedBytes>(length);
        std::memcpy(buffer->Data(), bytes.data(), length);
        buffer->SetLength(length);
        implementation_->bytes = buffer->Data();
        implementation_->count = length;
        implementation_->buffer = std::move(buffer);
        return true;
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
}

std::shared_ptr<const WipedBytes> SensitiveBuffer::Buffer() const noexcept {
    return implementation_ ? implementation_->buffer : nullptr;
}

void SensitiveBuffer::Clear() noexcept {
    if (!implementation_ || !implementation_->buffer) {
        return;
    }
    SecureZero(implementation_->bytes, implementation_->count);
    // A length of 0 makes View empty for any other holder of the shared block.
    implementation_->buffer->SetLength(0);
    implementation_->bytes = nullptr;
    implementation_->count = 0;
    implementation_->buffer.reset();
}

bool SensitiveBuffer::Empty() const noexcept {
    return !implementation_ || !implementation_->buffer;
}

std::uint64_t SensitiveBuffer::Size() const noexcept {
    return implementation_ ? implementation_->count : 0;
}

}  // namespace vantora::broker::sensitive
