#pragma once
// Owns the program run: start-up, the main loop, shutdown and what the program is built from.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/MessageBox.h"
#include "app/SettingsFileSystem.h"
#include "app/WorkspaceRecords.h"
#include "diagnostics/Sink.h"
#include "platform/linux/speech/SdlAudioOutput.h"
#include "platform/linux/system/LinuxHandoff.h"
#include "shell/FramePacing.h"
#include "shell/ShellProviders.h"

// What the program is built from; the program passes DefaultApplicationDependencies, end-to-end
// tests a variant whose providers talk to loopback services.
struct ApplicationDependencies {
    std::unique_ptr<MessageBox> messageBox;
    std::unique_ptr<SettingsFileSystem> settingsFiles;
    // `published` is to be called by every provider client after each snapshot it publishes, from
    // any thread: the main loop sleeps until then.
    std::function<std::unique_ptr<ShellProviders>(std::shared_ptr<vantora::diagnostics::Sink>,
                                                  std::function<void()> published)>
        createProviders;
    // Adjusts the loaded settings before anything uses them (test fixtures); may be empty.
    std::function<void(ApplicationSettings&)> prepareSettings;
    // Called with the workspace when the main loop has ended (test reports); may be empty.
    std::function<void(const ApplicationSettings&)> loopEnded;
    // Called after each presented frame (measurements in tests); may be empty.
    std::function<void()> framePresented;
    // Called as the start reaches each of its steps from SDL's video on: "video" (SDL's first X connection
    // open, no window yet), "window", "renderer", "views", "keyboard" and "shown" (tests end the display
    // there); may be empty.
    std::function<void(std::string_view step)> startUpStep;
    // The folder of the instance locks; empty: the user's runtime folder (tests run side by side).
    std::string instanceLockFolder;
    // Where browser returns are handed from a process started with a callback to the running one.
    vantora::platform::linux::LinuxHandoffDependencies handoff =
        vantora::platform::linux::DefaultLinuxHandoffDependencies();
    // Deletes what earlier releases left in the keyring; false stops the start. note says why nothing
    // was removed or what failed, for the log.
    std::function<bool(std::string& note)> removeObsoleteAuthorization;
    // The Kokoro voice folder and the program that checks it; empty: beside the executable.
    std::filesystem::path kokoroFolder;
    std::filesystem::path kokoroProbeProgram;
    // The audio output both voices play through; empty: SDL's.
    std::function<std::shared_ptr<vantora::platform::linux::AudioOutput>()> createAudioOutput;
    // How long an idle window waits between frames when nothing wakes it.
    std::chrono::milliseconds idleHeartbeat = FramePacing::Heartbeat;
};

ApplicationDependencies DefaultApplicationDependencies();

// The whole life of the process on the UI thread: start-up, the main loop and shutdown.
// Returns the process exit code.
int RunApplication(std::span<char* const> arguments, ApplicationDependencies dependencies);
