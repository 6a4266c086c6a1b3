#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "broker/CredentialStore.h"
#include "broker/alpaca/AlpacaCredentials.h"

namespace vantora::broker {

inline constexpr std::string_view AlpacaCredentialTarget = "VantoraTicker/Alpaca/MarketData";

inline constexpr int AlpacaCredentialsLoaded = 0;
inline constexpr int AlpacaCredentialsNotSaved = 1;
inline constexpr int AlpacaCredentialsUnreadable = 2;

// 0 loaded (output replaced), 1 nothing saved, 2 unreadable or invalid (error says why); on 1 and 2
// the output is left alone. A bad entry is reported, never repaired or deleted.
int LoadAlpacaCredentials(CredentialStore& store, AlpacaCredentials& credentials, std::string& error);

// False, with nothing written, for invalid credentials, a secret above 2560 bytes, a key id that is
// not UTF-8 or longer than 513 UTF-16 units, or a failed write.
bool SaveAlpacaCredentials(CredentialStore& store, const AlpacaCredentials& credentials, std::string& error);

bool DeleteAlpacaCredentials(CredentialStore& store, std::string& error);

}  // namespace vantora::broker
