#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "broker/schwab/SchwabCredentials.h"

namespace vantora::broker {

// The stored form of the credentials: "VTSCRED\0", version 1 and the four texts, each after its length,
// then the refresh expiry; all integers big-endian. At most 2560 bytes for valid credentials.
inline constexpr std::size_t SchwabCredentialBlobMaxBytes = 2560;

// out is zeroed and emptied first; false (out empty) for invalid credentials. A buffer too small for the
// blob is replaced by one of the exact size before anything is written, so secret bytes never move.
bool WriteCredentialBlob(const SchwabCredentials& credentials, std::vector<unsigned char>& out);

// Exactly one version-1 blob of valid credentials; out is replaced on success and untouched otherwise.
bool ReadCredentialBlob(std::span<const unsigned char> bytes, SchwabCredentials& out);

}  // namespace vantora::broker
