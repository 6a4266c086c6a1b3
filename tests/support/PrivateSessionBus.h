#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestProgramChild.h"

namespace vantora::test {

// A service a private bus starts when its name is first asked for.
struct BusService {
    std::string name;
    std::string program;
};

// Writes the configuration of a private D-Bus session bus into folder and returns its path. The bus
// starts only the services described in folder/services: the ones given, and with failingSecretService
// a Secret Service whose program fails at every start, as a broken keyring installation would.
inline std::filesystem::path WritePrivateSessionBusConfig(const std::filesystem::path& folder,
                                                          bool failingSecretService = false,
                                                          const std::vector<BusService>& services = {}) {
    const auto directory = folder / "services";
    std::filesystem::create_directories(directory);
    const auto describe = [&directory](const BusService& service) {
        std::ofstream(directory / (service.name + ".service"))
            << "[D-BUS Service]\nName=" << service.name << "\nExec=" << service.program << "\n";
    };
    if (failingSecretService) {
        describe({"org.freedesktop.secrets", "/bin/false"});
    }
    for (const BusService& service : services) {
        describe(service);
    }
    const auto config = folder / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><servicedir>"
                          << directory.string()
                          << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    return config;
}

// What a child on a private session bus gets besides its marker and its bus.
struct PrivateBusChild {
    std::string markerValue = "1";           // tells a child with more than one part which it plays
    std::vector<std::string> environment{};  // further variables, such as the parent's DISPLAY
    std::vector<BusService> services{};
    bool failingSecretService = false;
};

// Runs this test program again for the tests the filter names, with the variable childMarker set, on a
// private session bus of its own configured in folder (as WritePrivateSessionBusConfig). The child's
// exit status, as RunTestProgramAgain gives it.
inline int RunOnPrivateSessionBus(std::string_view filter, std::string_view childMarker,
                                  const std::filesystem::path& folder, const PrivateBusChild& child = {}) {
    const auto config = WritePrivateSessionBusConfig(folder, child.failingSecretService, child.services);
    std::vector<std::string> environment{std::string(childMarker) + "=" + child.markerValue};
    environment.insert(environment.end(), child.environment.begin(), child.environment.end());
    return RunTestProgramAgain(filter, environment, {"dbus-run-session", "--config-file=" + config.string(), "--"});
}

}  // namespace vantora::test
