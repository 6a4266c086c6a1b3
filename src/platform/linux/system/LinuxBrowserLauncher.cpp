#include "platform/linux/system/LinuxBrowserLauncher.h"

#include <signal.h>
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
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // Not every descriptor of the process is close-on-exec (the network library's are not).
    bool ok = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    // The browser must not inherit the program's ignored SIGPIPE or a thread's blocked signals.
    sigset_t all;
    sigset_t none;
    ok = ok && sigfillset(&all) == 0 && sigemptyset(&none) == 0 &&
         posix_spawnattr_setsigdefault(&attributes, &all) == 0 && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    pid_t child = 0;
    ok = ok && posix_spawnp(&child, program.c_str(), &actions, &attributes, arguments, environ) == 0;
    posix_spawnattr_destroy(&attributes);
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
