#include "broker/schwab/SchwabOAuthState.h"

#include <string_view>

#include "broker/TextEncoders.h"

namespace vantora::broker {

void EncodeBase64Url(std::span<const unsigned char, OAuthStateRandomBytes> bytes, sensitive::SensitiveString& text) {
    // 32 bytes make 43 characters, far below any size the encoder refuses.
    EncodeBase64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), text, UrlSafeBase64);
}

}  // namespace vantora::broker
