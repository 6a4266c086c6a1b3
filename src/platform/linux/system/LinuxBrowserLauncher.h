#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/BrowserLaunch.h"
#include "broker/SensitiveString.h"
#include "platform/linux/system/FileDescriptor.h"

namespace vantora::platform::linux {

// Opens URLs with xdg-open, started without a shell and with the URL as its one argument. The child
// inherits no descriptor beyond standard input, output and error; its output and error output go to one
// small memory file, never to the program's own, so its reason can be read once it ends; the URL is kept
// until then, so that the reason leaves it out. A watcher thread, started by the first launch,
// reaps every child and decides each launch: opened when the opener exits 0 or is still running after
// openedAfter (a browser run in the foreground), not opened with its exit status and what it wrote
// otherwise.
class LinuxBrowserLauncher final : public BrowserLauncher {
public:
    // Long enough for a failing xdg-open on a loaded machine to have ended.
    static constexpr std::chrono::milliseconds DefaultOpenedAfter{5000};

    explicit LinuxBrowserLauncher(std::string program = "xdg-open",
                                  std::chrono::milliseconds openedAfter = DefaultOpenedAfter);
    // Joins the watcher. What has ended is reaped; an opener still running is left to init.
    ~LinuxBrowserLauncher() override;
    LinuxBrowserLauncher(const LinuxBrowserLauncher&) = delete;
    LinuxBrowserLauncher& operator=(const LinuxBrowserLauncher&) = delete;

    std::uint64_t Launch(std::string_view url, std::string& failure) override;
    bool TakeOutcome(BrowserLaunchOutcome& outcome) override;

private:
    struct Child {
        std::uint64_t launch = 0;
        pid_t pid = -1;
        FileDescriptor ended;   // readable once the child has ended; none: looked at now and then
        FileDescriptor output;  // the child's output and error output, until the outcome is known
        // The URL it was given, until the outcome is known: its output is summarized without it.
        broker::sensitive::SensitiveString url;
        std::chrono::steady_clock::time_point openedAt;
        bool decided = false;
    };

    // Says why the opener could not be started; returns 0.
    std::uint64_t Failed(int error, std::string& failure) const;
    bool StartWatcher(std::string& failure);
    void Watch();
    // Reaps the children that have ended and decides the launches that are due; under mutex_.
    void Review(std::chrono::steady_clock::time_point now);
    // The reason of an opener that ended with status, or whose status is lost (nullptr).
    std::string NotOpenedReason(const int* status, const Child& child) const;

    std::string program_;
    std::chrono::milliseconds openedAfter_;
    FileDescriptor wake_;  // a new child, or the stop
    std::thread watcher_;
    std::mutex mutex_;
    std::vector<Child> children_;
    std::deque<BrowserLaunchOutcome> outcomes_;
    std::uint64_t lastLaunch_ = 0;
    bool stopping_ = false;
};

}  // namespace vantora::platform::linux
