#pragma once

#include "broker/schwab/SchwabCredentials.h"

namespace vantora::broker {

// Where the market data client saves credentials whose refresh token the server rotated. Called on the
// client's worker thread, never under a lock the UI thread takes; true when the credentials were stored.
class SchwabCredentialPersistence {
public:
    virtual ~SchwabCredentialPersistence() = default;
    virtual bool Save(const SchwabCredentials& credentials) = 0;
};

// The same save for the sign-in coordinator, called on its token-exchange thread.
class ISchwabCredentialPersistence {
public:
    virtual ~ISchwabCredentialPersistence() = default;
    virtual bool Save(const SchwabCredentials& credentials) = 0;
};

}  // namespace vantora::broker
