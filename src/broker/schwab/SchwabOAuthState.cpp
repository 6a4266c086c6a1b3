#include "broker/schwab/SchwabOAuthState.h"

#include <string_view>

namespace vantora::broker {

void EncodeBase64Url(std::span<const unsigned char, OAuthStateRandomBytes> bytes, sensitive::SensitiveString& text) {
    constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    text.Reset();
    text.reserve(43);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        const unsigned group = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text.push_back(Alphabet[(group >> shift) & 63]);
    }
    // 32 bytes leave a group of two: three characters, no padding.
    const unsigned group = (bytes[index] << 16) | (bytes[index + 1] << 8);
    for (int shift = 18; shift >= 6; shift -= 6)
        text.push_back(Alphabet[(group >> shift) & 63]);
}

}  // namespace vantora::broker
