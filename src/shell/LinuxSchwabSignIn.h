#pragma once
// Owns the Schwab sign-in's production collaborators.

#include "platform/linux/system/LinuxHandoff.h"
#include "shell/SchwabShellDoor.h"

namespace vantora::platform::linux {

// The Schwab sign-in's production collaborators: the Linux transport with the system CA store and the
// fixed Schwab origin, getrandom for the OAuth state, xdg-open for the browser.
SchwabSignInDependencies DefaultSchwabSignInDependencies();

}  // namespace vantora::platform::linux
