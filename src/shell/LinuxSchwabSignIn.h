#pragma once

#include "app/shell/SchwabShellDoor.h"
#include "platform/linux/system/LinuxHandoff.h"

namespace vantora::platform::linux {

// The Schwab sign-in's production collaborators: the Linux transport with the system CA store and the
// fixed Schwab origin, getrandom for the OAuth state, xdg-open for the browser.
SchwabSignInDependencies DefaultSchwabSignInDependencies();

}  // namespace vantora::platform::linux
