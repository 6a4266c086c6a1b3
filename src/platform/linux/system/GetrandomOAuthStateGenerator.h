#pragma once

#include "broker/schwab/SchwabOAuthState.h"

namespace vantora::platform::linux {

// The OAuth state from the kernel's cryptographic random numbers (getrandom).
class SchwabGetrandomOAuthStateGenerator final : public broker::ISchwabOAuthStateGenerator {
public:
    bool GenerateState(broker::sensitive::SensitiveString& state) override;
};

}  // namespace vantora::platform::linux
