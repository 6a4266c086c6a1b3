/*
 * Builds the Alpaca client's dependencies, setting only the transport: a Linux transport factory
 * made from the default transport dependencies.
 */
#include "shell/LinuxAlpacaDependencies.h"

#include "platform/linux/transport/LinuxTransport.h"

namespace vantora::platform::linux {

broker::AlpacaClientDependencies DefaultAlpacaClientDependencies() {
    broker::AlpacaClientDependencies dependencies;
    dependencies.transport = CreateLinuxTransportFactory(DefaultTransportDependencies());
    return dependencies;
}

}  // namespace vantora::platform::linux
