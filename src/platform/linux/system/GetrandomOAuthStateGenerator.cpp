/*
 * Fills a fixed-size buffer from getrandom, retrying after interrupts and short reads, and
 * base64url-encodes it into state only on success. The raw bytes are zeroed on every path.
 */
#include "platform/linux/system/GetrandomOAuthStateGenerator.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace vantora::platform::linux {

bool SchwabGetrandomOAuthStateGenerator::GenerateState(broker::sensitive::SensitiveString& state) {
    std::array<unsigned char, broker::OAuthStateRandomBytes> bytes{};
    std::size_t filled = 0;
    bool ok = true;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // A short read advances filled, and the loop asks only for the bytes still missing.
        filled += static_cast<std::size_t>(got);
    }
    if (ok) {
        broker::sensitive::SensitiveString encoded;
        broker::EncodeBase64Url(bytes, encoded);
        state = std::move(encoded);
    }
    broker::sensitive::SecureZero(bytes.data(), bytes.size());
    return ok;
}

}  // namespace vantora::platform::linux
