#pragma once

#include <libsecret/secret.h>

namespace vantora::platform::linux {

// A new connection to the Secret Service with its session open. While a prompt of one of its calls is
// open (a keyring asking for a password), the call's deadline knows it, so the user has time to answer.
SecretService* OpenPromptAwareSecretService(GCancellable* cancellable, GError** error);

}  // namespace vantora::platform::linux
