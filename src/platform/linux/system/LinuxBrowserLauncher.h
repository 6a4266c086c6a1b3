#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "auth/BrowserLaunch.h"

namespace vantora::platform::linux {

// Opens URLs with xdg-open, started without a shell and with the URL as its one argument. The child
// inherits no descriptor beyond standard input, output and error, and is reaped once it ends.
class LinuxBrowserLauncher final : public BrowserLauncher {
public:
    explicit LinuxBrowserLauncher(std::string program = "xdg-open") : program_(std::move(program)) {}
    ~LinuxBrowserLauncher() override;

    bool Launch(std::string_view url, std::string& failure) override;
    void CollectFinishedLaunches() override;

private:
    // Says why the opener could not be started; returns false.
    bool Failed(int error, std::string& failure) const;

    std::string program_;
    std::mutex mutex_;
    std::vector<pid_t> children_;
};

}  // namespace vantora::platform::linux
