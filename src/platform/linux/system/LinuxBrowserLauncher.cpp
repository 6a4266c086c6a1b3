#include "platform/linux/system/LinuxBrowserLauncher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "broker/SensitiveString.h"

extern char** environ;

namespace vantora::platform::linux {

LinuxBrowserLauncher::~LinuxBrowserLauncher() {
    // A launcher still running at exit is left to init; only the finished ones are collected.
    CollectFinishedLaunches();
}

bool LinuxBrowserLauncher::Failed(int error, std::string& failure) const {
    // Names the opener: a missing xdg-open (package xdg-utils) is the usual cause.
    failure = "the browser opener " + program_ + " could not be started: " + std::strerror(error);
    return false;
}

bool LinuxBrowserLauncher::Launch(std::string_view url, std::string& failure) {
    CollectFinishedLaunches();
    broker::sensitive::SensitiveString argument;
    argument.assign(url);
    std::string program = program_;
    char* const arguments[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0)
        return Failed(error, failure);
    posix_spawnattr_t attributes;
    error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Failed(error, failure);
    }
    // Not every descriptor of the process is close-on-exec (the network library's are not).
    error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The browser must not inherit the program's ignored SIGPIPE or a thread's blocked signals.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0)
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    if (error == 0)
        error = posix_spawnp(&child, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return Failed(error, failure);
    const std::lock_guard lock(mutex_);
    children_.push_back(child);
    return true;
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
