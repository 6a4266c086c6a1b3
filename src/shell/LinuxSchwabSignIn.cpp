/*
 * Assembles the Schwab sign-in's dependencies. They are the official Schwab HTTP transport over a
 * default Linux transport factory, the Schwab API origin, a getrandom OAuth state generator and
 * the Linux browser launcher. They also hold a shared sign-out record named
 * "schwab-sign-out.pending" and kept through the Linux settings file system.
 */
#include "shell/LinuxSchwabSignIn.h"

#include "broker/schwab/SchwabApi.h"
#include "platform/linux/system/GetrandomOAuthStateGenerator.h"
#include "platform/linux/system/LinuxBrowserLauncher.h"
#include "platform/linux/system/LinuxSettingsFileSystem.h"
#include "platform/linux/transport/LinuxTransport.h"

namespace vantora::platform::linux {

SchwabSignInDependencies DefaultSchwabSignInDependencies() {
    SchwabSignInDependencies dependencies;
    dependencies.http =
        broker::MakeOfficialSchwabHttpTransport(CreateLinuxTransportFactory(DefaultTransportDependencies()));
    dependencies.origin = std::string(broker::SchwabApiOrigin);
    dependencies.stateGenerator = std::make_unique<SchwabGetrandomOAuthStateGenerator>();
    dependencies.browser = std::make_unique<LinuxBrowserLauncher>();
    dependencies.signOutRecord =
        std::make_shared<SignOutRecord>(std::make_unique<LinuxSettingsFileSystem>(), "schwab-sign-out.pending");
    return dependencies;
}

}  // namespace vantora::platform::linux
