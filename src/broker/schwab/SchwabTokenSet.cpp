/*
 * Implements the move-only token record so that values moving out of one record leave its expiries
 * at 0. The move constructor takes both tokens and exchanges the source expiries for 0. Move
 * assignment wipes the target first and the source afterwards. The destructor wipes.
 */
#include "broker/schwab/SchwabTokenSet.h"

#include <utility>

namespace vantora::broker {

SchwabTokenSet::SchwabTokenSet(SchwabTokenSet&& other) noexcept
    : accessToken(std::move(other.accessToken)),
      refreshToken(std::move(other.refreshToken)),
      accessExpiry(std::exchange(other.accessExpiry, 0)),
      refreshExpiry(std::exchange(other.refreshExpiry, 0)) {}

SchwabTokenSet& SchwabTokenSet::operator=(SchwabTokenSet&& other) noexcept {
    // A self-move is skipped, because otherwise Wipe on this would erase the values about to be
    // read from other.
    if (this != &other) {
        // The target's old tokens are wiped before the new ones are assigned, so their bytes are
        // zeroed rather than only dropped.
        Wipe();
        accessToken = std::move(other.accessToken);
        refreshToken = std::move(other.refreshToken);
        accessExpiry = std::exchange(other.accessExpiry, 0);
        refreshExpiry = std::exchange(other.refreshExpiry, 0);
        other.Wipe();
    }
    return *this;
}

SchwabTokenSet::~SchwabTokenSet() {
    Wipe();
}

void SchwabTokenSet::Wipe() noexcept {
    accessToken.Reset();
    refreshToken.Reset();
    accessExpiry = 0;
    refreshExpiry = 0;
}

}  // namespace vantora::broker
