#pragma once

#include <array>
#include <string>
#include <string_view>

#include "broker/CredentialStore.h"

// Names under which earlier releases kept broker authorization data: three credentials and one
// stored key, all kept in the same credential store here.
inline constexpr std::array<std::string_view, 4> ObsoleteAuthorizationNames{
    "VantoraTicker/AuthService/v1/schwab",
    "VantoraTicker/AuthService/v1/ibkr",
    "VantoraTicker/InteractiveBrokers/OAuth1",
    "VantoraTicker.AuthService.DeviceKey.v1",
};

inline constexpr std::string_view ObsoleteAuthorizationFailureText =
    "Obsolete broker authorization data could not be removed securely.";

// Deletes every obsolete entry, trying all of them even after a failure; true when none is left, which
// includes a desktop where no keyring answers at all. note says why nothing was removed (true) or what
// failed (false), and is empty otherwise; it never holds a secret.
bool RemoveObsoleteBrokerAuthorization(vantora::broker::CredentialStore& store, std::string& note);
bool RemoveObsoleteBrokerAuthorization(vantora::broker::CredentialStore& store);
