#pragma once

#include <cstdint>
#include <string>

namespace vantora::broker {

// Where IB Gateway (or Trader Workstation) listens and the API client id to connect with.
struct IbkrConnectionSettings {
    std::string host = "127.0.0.1";
    std::int32_t port = 0;
    std::int32_t clientId = 0;

    bool operator==(const IbkrConnectionSettings&) const = default;
};

inline constexpr std::int32_t IbkrSettingsValid = 0;
inline constexpr std::int32_t IbkrSettingsHostEmpty = 1;
inline constexpr std::int32_t IbkrSettingsHostInvalid = 2;
inline constexpr std::int32_t IbkrSettingsPortMissing = 3;
inline constexpr std::int32_t IbkrSettingsPortOutOfRange = 4;
inline constexpr std::int32_t IbkrSettingsClientIdNegative = 5;

// 0 valid; 1 host empty; 2 host too long or holding a control byte or blank;
// 3 port 0; 4 port above 65535 or negative; 5 negative client id.
std::int32_t ValidateIbkrConnectionSettings(const IbkrConnectionSettings& settings) noexcept;

}  // namespace vantora::broker
