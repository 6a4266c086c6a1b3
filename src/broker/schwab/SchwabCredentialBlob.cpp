/*
 * Turns credentials into a fixed layout (magic, version, four length-prefixed texts, an eight-byte
 * expiry) and parses that layout back. WriteCredentialBlob validates first and sizes the buffer
 * once, so the appends never reallocate secret bytes, and it wipes the output on any exception.
 * ReadCredentialBlob walks the bytes with BlobReader, whose takes fail instead of reading past the
 * end. It decodes into a local that wipes itself and moves that into the caller's credentials only
 * after the length and validation checks pass.
 */
#include "broker/schwab/SchwabCredentialBlob.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace vantora::broker {
namespace {

constexpr unsigned char Magic[8] = {'V', 'T', 'S', 'C', 'R', 'E', 'D', 0};
constexpr std::uint32_t Version = 1;
// 8 magic + 4 version + 4 × 4 lengths + 8 expiry = 36.
constexpr std::size_t FixedBytes = 36;  // magic, version, four lengths, expiry

void WipeBytes(std::vector<unsigned char>& bytes) noexcept {
    sensitive::SecureZero(bytes.data(), bytes.size());
    bytes.clear();
}

// Emits the low bytes of value, most significant first; with bytes 4 and value 0x0102 it appends
// 00 00 01 02, and any bits above that width are dropped.
void AppendBigEndian(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xFFu));
    }
}

void AppendField(std::vector<unsigned char>& out, std::string_view text) {
    AppendBigEndian(out, text.size(), 4);
    out.insert(out.end(), text.begin(), text.end());
}

// Reads front to back; every take fails once the bytes run out.
class BlobReader {
public:
    explicit BlobReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    std::size_t Remaining() const { return bytes_.size() - at_; }

    // Called here only with 4 or 8, so the value fits in 64 bits; on failure the position does not
    // move.
    std::optional<std::uint64_t> TakeBigEndian(std::size_t count) {
        if (Remaining() < count) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            value = (value << 8) | bytes_[at_ + i];
        }
        at_ += count;
        return value;
    }

    bool TakeField(sensitive::SensitiveString& target) {
        const auto length = TakeBigEndian(4);
        // A length that points past the end fails before any copy is made.
        if (!length || Remaining() < *length) {
            return false;
        }
        target.assign(std::string_view(reinterpret_cast<const char*>(bytes_.data() + at_), *length));
        at_ += *length;
        return true;
    }

    bool StartsWithMagic() const {
        return bytes_.size() >= sizeof Magic && std::equal(Magic, Magic + sizeof Magic, bytes_.begin());
    }
    // Unchecked; it is used only after StartsWithMagic has confirmed the first eight bytes exist.
    void Skip(std::size_t count) { at_ += count; }

private:
    std::span<const unsigned char> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

bool WriteCredentialBlob(const SchwabCredentials& credentials, std::vector<unsigned char>& out) {
    // Done first so that every false return leaves out empty.
    WipeBytes(out);
    if (!ValidateSchwabCredentials(credentials)) {
        return false;
    }
    // The exact blob size; for a 10-byte key, 20-byte secret, 30-byte URL and empty token it is 36
    // + 60 = 96.
    const std::size_t total = FixedBytes + credentials.appKey.size() + credentials.appSecret.size() +
                              credentials.callbackUrl.size() + credentials.refreshToken.size();
    try {
        if (out.capacity() < total) {
            // The old storage is already zeroed; swapping it away and reserving exactly total
            // means the inserts below never reallocate and leave copies of secret bytes behind.
            std::vector<unsigned char>().swap(out);
            out.reserve(total);
        }
        out.insert(out.end(), Magic, Magic + sizeof Magic);
        AppendBigEndian(out, Version, 4);
        AppendField(out, credentials.appKey.view());
        AppendField(out, credentials.appSecret.view());
        AppendField(out, credentials.callbackUrl.view());
        AppendField(out, credentials.refreshToken.view());
        AppendBigEndian(out, static_cast<std::uint64_t>(credentials.refreshExpiry), 8);
    } catch (...) {
        WipeBytes(out);
        return false;
    }
    return true;
}

bool ReadCredentialBlob(std::span<const unsigned char> bytes, SchwabCredentials& out) {
    BlobReader reader(bytes);
    if (!reader.StartsWithMagic()) {
        return false;
    }
    reader.Skip(sizeof Magic);
    // A missing version (nullopt) and any version other than 1 both fail here.
    if (reader.TakeBigEndian(4) != std::optional<std::uint64_t>(Version)) {
        return false;
    }
    SchwabCredentials decoded;  // wiped by its destructor on every path
    if (!reader.TakeField(decoded.appKey) || !reader.TakeField(decoded.appSecret) ||
        !reader.TakeField(decoded.callbackUrl) || !reader.TakeField(decoded.refreshToken)) {
        return false;
    }
    // Exactly the expiry must be left: a short expiry or trailing bytes are refused, which is why
    // the dereference below cannot see nullopt.
    if (reader.Remaining() != 8) {
        return false;
    }
    const std::uint64_t expiry = *reader.TakeBigEndian(8);
    // A larger value would turn negative when cast to int64.
    if (expiry > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
    }
    decoded.refreshExpiry = static_cast<std::int64_t>(expiry);
    // Catches field rules the layout cannot, such as an empty token paired with a nonzero expiry.
    if (!ValidateSchwabCredentials(decoded)) {
        return false;
    }
    // The move assignment copies the fields into out and wipes decoded.
    out = std::move(decoded);
    return true;
}

}  // namespace vantora::broker
