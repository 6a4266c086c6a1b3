#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace vantora::test {

// Writes the configuration of a private D-Bus session bus into folder and returns its path. The bus
// starts only the services described in folder/services, which is created empty; with
// failingSecretService a Secret Service is described there whose program fails at every start, as a
// broken keyring installation would.
inline std::filesystem::path WritePrivateSessionBusConfig(const std::filesystem::path& folder,
                                                          bool failingSecretService = false) {
    const auto services = folder / "services";
    std::filesystem::create_directories(services);
    if (failingSecretService) {
        std::ofstream(services / "org.freedesktop.secrets.service")
            << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n";
    }
    const auto config = folder / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><servicedir>"
                          << services.string()
                          << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    return config;
}

}  // namespace vantora::test
