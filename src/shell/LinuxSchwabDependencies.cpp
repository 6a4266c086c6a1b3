/*
 * Builds the Schwab market data client's dependencies on a single Linux transport factory, either
 * with default settings or with an extra CA bundle and a replaced API origin.
 */
#include "shell/LinuxSchwabDependencies.h"

#include <utility>

#include "platform/linux/transport/LinuxTransport.h"

namespace vantora::platform::linux {
namespace {

broker::SchwabMarketDataClientDependencies Build(LinuxTransportDependencies transport) {
    broker::SchwabMarketDataClientDependencies dependencies;
    const auto factory = CreateLinuxTransportFactory(std::move(transport));
    dependencies.transport = broker::MakeOfficialSchwabHttpTransport(factory);
    dependencies.clock = broker::MakeSystemSchwabMarketDataClock();
    // The same factory backs the HTTP transport and the sockets, so both trust the same
    // certificate authorities.
    dependencies.sockets = factory;
    return dependencies;
}

}  // namespace

broker::SchwabMarketDataClientDependencies DefaultSchwabClientDependencies() {
    return Build(DefaultTransportDependencies());
}

broker::SchwabMarketDataClientDependencies SchwabClientDependenciesFor(std::string origin,
                                                                       std::string certificateAuthorities) {
    auto transport = DefaultTransportDependencies();
    transport.additionalCertificateAuthorities = std::move(certificateAuthorities);
    auto dependencies = Build(std::move(transport));
    // Set after Build, so it overrides whatever origin Build left in place.
    dependencies.apiOrigin = std::move(origin);
    return dependencies;
}

}  // namespace vantora::platform::linux
