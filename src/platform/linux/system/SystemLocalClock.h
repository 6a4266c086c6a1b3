#pragma once

#include "diagnostics/LocalClock.h"

namespace vantora::platform::linux {

// The system's real-time clock in the process's local time zone.
class SystemLocalClock final : public diagnostics::LocalClock {
public:
    diagnostics::LocalDateTime Now() const noexcept override;
};

}  // namespace vantora::platform::linux
