#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "auth/Handoff.h"

namespace vantora::platform::linux {

// Where and how the two ends meet: a SOCK_SEQPACKET socket in the user's private runtime folder.
struct LinuxHandoffDependencies {
    std::function<bool(std::string&)> resolveFolder;
    uid_t owner = 0;     // the folder's owner, and the only peer either end talks to
    std::string suffix;  // lets independent instances coexist (tests); empty in the program
    // A client that connects and sends nothing is dropped after this long.
    std::chrono::milliseconds requestTimeout{5000};
    // A client gives up waiting for the reply after this long (the program takes callbacks each frame).
    std::chrono::milliseconds replyTimeout{30000};
    // Out of descriptors or memory, the server tries to accept again after this pause, and gives up
    // (the server has failed) when the shortage lasts this long.
    std::chrono::milliseconds acceptRetryPause{100};
    std::chrono::milliseconds acceptFailureLimit{10000};
};

LinuxHandoffDependencies DefaultLinuxHandoffDependencies();

// folder + "/signin" (+ "." + suffix); false when the suffix is invalid or the path does not fit
// sun_path with its terminating zero.
bool BuildHandoffSocketPath(const std::string& folder, std::string_view suffix, std::string& path);

std::unique_ptr<BrowserAuthorizationHandoff> CreateLinuxBrowserAuthorizationHandoff(
    LinuxHandoffDependencies dependencies);

class LinuxHandoffClient final : public HandoffClient {
public:
    explicit LinuxHandoffClient(LinuxHandoffDependencies dependencies) : dependencies_(std::move(dependencies)) {}
    HandoffSendResult Send(std::string_view url) override;

private:
    LinuxHandoffDependencies dependencies_;
};

}  // namespace vantora::platform::linux
