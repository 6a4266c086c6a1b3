#include "platform/linux/system/LinuxBrowserLauncher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include "broker/SensitiveString.h"

extern char** environ;

namespace vantora::platform::linux {

LinuxBrowserLauncher::~LinuxBrowserLauncher() {
    // A launcher still running at exit is left to init; only the finished ones are collected.
    CollectFinishedLaunches();
}

bool LinuxBrowserLauncher::Launch(std::string_view url) {
    CollectFinishedLaunches();
    broker::sensitive::SensitiveString argument;
    argument.assign(url);
    std::string program = program_;
    char* const arguments[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // Not every descriptor of the process is close-on-exec (the network library's are not).
    bool ok = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    pid_t child = 0;
    ok = ok && posix_spawnp(&child, program.c_str(), &actions, nullptr, arguments, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (ok) {
        const std::lock_guard lock(mutex_);
        children_.push_back(child);
    }
    return ok;
}

void LinuxBrowserLauncher::CollectFinishedLaunches() {
    const std::lock_guard lock(mutex_);
    std::erase_if(children_, [](pid_t child) {
        int status = 0;
        const pid_t result = ::waitpid(child, &status, WNOHANG);
        return result == child || result < 0;
    });
}

}  // namespace vantora::platform::linux
