#include "broker/ibkr/IbkrConnectionSettings.h"

namespace vantora::broker {

std::int32_t ValidateIbkrConnectionSettings(const IbkrConnectionSettings& settings) noexcept {
    if (settings.host.empty()) {
        return IbkrSettingsHostEmpty;
    }
    if (settings.host.size() > 255) {
        return IbkrSettingsHostInvalid;
    }
    for (const char character : settings.host) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte <= 0x20 || byte == 0x7F) {
            return IbkrSettingsHostInvalid;
        }
    }
    // The range check comes first so that a negative port reads as out of range, not as missing.
    if (static_cast<std::uint32_t>(settings.port) > 65535U) {
        return IbkrSettingsPortOutOfRange;
    }
    if (settings.clientId < 0) {
        return IbkrSettingsClientIdNegative;
    }
    if (settings.port == 0) {
        return IbkrSettingsPortMissing;
    }
    return IbkrSettingsValid;
}

}  // namespace vantora::broker
