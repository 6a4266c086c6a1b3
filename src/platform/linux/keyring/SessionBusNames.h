#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace vantora::platform::linux {

// Whether the Secret Service runs on the bus or can be started there. Unknown (a call failed) counts as
// yes: only a bus that says so means no keyring.
bool SecretServiceOnBus(GDBusConnection* bus, GCancellable* cancellable);

// The unique bus name of the program that owns name now; empty when none does, nothing when the bus
// did not answer.
std::optional<std::string> NameOwner(GDBusConnection* bus, const char* name, GCancellable* cancellable);

}  // namespace vantora::platform::linux
