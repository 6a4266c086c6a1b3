#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/SensitiveString.h"
#include "broker/alpaca/AlpacaCredentials.h"

namespace vantora::broker {

inline constexpr std::size_t AlpacaMaxSendBytes = 65536;
inline constexpr std::size_t AlpacaMaxCredentialBytes = 32744;

inline constexpr int AlpacaBootstrapSubscription = 0;
inline constexpr int AlpacaFullSubscription = 1;

// {"action":"auth","key":...,"secret":...}; false when the two texts together exceed 32744 bytes.
bool BuildAuthenticationMessage(const AlpacaCredentials& credentials, sensitive::SensitiveString& message);
// Mode 0: dailyBars, bars and updatedBars; mode 1 adds trades, quotes and statuses in front. False when
// the symbol list or the message is too large, for no symbols or another mode.
bool BuildSubscriptionMessage(const std::vector<std::string>& symbols, int mode, std::string& message);

bool ListsEverySymbol(std::string_view event, const std::vector<std::string>& symbols, std::string_view stream);
bool AreStreamsConfirmed(std::string_view event, const std::vector<std::string>& symbols, bool full);
std::optional<std::size_t> FindSymbolIndex(std::string_view event, const std::vector<std::string>& symbols);

}  // namespace vantora::broker
