#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "broker/CredentialStore.h"
#include "broker/schwab/SchwabCredentials.h"

namespace vantora::broker {

inline constexpr std::string_view SchwabCredentialTarget = "VantoraTicker/CharlesSchwab/OAuth2";
inline constexpr std::string_view SchwabCredentialUserName = "VantoraTicker";
inline constexpr std::string_view SchwabCredentialComment = "Version 1";

inline constexpr int SchwabCredentialsLoaded = 0;
inline constexpr int SchwabCredentialsNotSaved = 1;
inline constexpr int SchwabCredentialsUnreadable = 2;

// The one entry of the Schwab credentials, its secret the credential blob. Load, save and delete hold one
// process-wide lock for their whole run, so the UI thread, the market data worker and the sign-in never
// overlap; each store call is bounded by the store itself.

// 0 loaded (output replaced), 1 nothing saved, 2 unreadable, foreign or invalid (error says why); on 1
// and 2 the output is left alone.
int LoadSchwabCredentials(CredentialStore& store, SchwabCredentials& credentials, std::string& error);
// Replaces the entry; false, with the store not called, when the blob cannot be built.
bool SaveSchwabCredentials(CredentialStore& store, const SchwabCredentials& credentials, std::string& error);
// True also when nothing was saved.
bool DeleteSchwabCredentials(CredentialStore& store, std::string& error);

// Whether a save could build the blob; takes no lock and calls no store.
bool CanStoreSchwabCredentials(const SchwabCredentials& credentials);

// The form's input buffer sizes, the terminating zero included; 0 means no input is possible.
std::size_t SchwabAppKeyInputCapacity();
std::size_t SchwabAppSecretInputCapacity();

}  // namespace vantora::broker
