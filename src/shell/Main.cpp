#include <csignal>
#include <span>

#include "shell/Application.h"

int main(int argc, char** argv) {
    // A peer that closes its end must never end the program: every write reports EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    return RunApplication(std::span<char* const>(argv, static_cast<std::size_t>(argc)),
                          DefaultApplicationDependencies());
}
