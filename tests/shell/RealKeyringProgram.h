#pragma once

// What the program tests against a real gnome-keyring share: the test run again in a child on a private bus
// with the keyring's prompter on the display, and a Schwab configuration saved into that keyring through the
// program.
#include "ProgramHarness.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "support/GnomeKeyringDaemon.h"
#include "support/PrivateSessionBus.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace program_test {

// gnome-keyring's prompter, which asks for the password of a locked keyring.
inline constexpr const char* RealKeyringPrompter = "/usr/libexec/gcr-prompter";

// Runs the test the filter names again in a child on a private bus configured in folder, with childMarker
// set and the prompter on this process's display. The child's exit status.
inline int RunWithRealKeyringPrompter(std::string_view filter, std::string_view childMarker,
                                      const std::filesystem::path& folder) {
    return vantora::test::RunOnPrivateSessionBus(
        filter, childMarker, folder,
        {.environment = {std::string("DISPLAY=") + getenv("DISPLAY")},
         .services = {{"org.gnome.keyring.SystemPrompter", RealKeyringPrompter}}});
}

// Starts the daemon with its login keyring open, and saves a Schwab configuration into it through the
// program on this session's bus, with Schwab the chosen provider; the program has quit again.
inline void SaveSchwabConfigurationInRealKeyring(vantora::test::GnomeKeyringDaemon& daemon, ProgramRun& run) {
    ASSERT_TRUE(daemon.Start());
    run.UseThisSessionBus();
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.brokerProvider = BrokerProvider::CharlesSchwab;
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--store-schwab-configuration", "APPKEY1234567890APPKEY1234567890", "SECRET1234567890", "REFRESH"});
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

}  // namespace program_test
