#include "platform/linux/window/LinuxHardEnd.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/window/LinuxDisplayLoss.h"

namespace vantora::platform::linux {

namespace {

std::atomic<bool> enabled{false};

constexpr std::array<int, 5> CrashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// What each crash signal did before (the default, or a sanitizer's report).
std::array<struct sigaction, CrashSignals.size()> previousCrashActions{};

// The local X server's socket, from DISPLAY as the start found it (":0", "unix:0.0"); empty for a remote one.
sockaddr_un serverSocket{};

void RememberServerSocket() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) {
        return;
    }
    std::string_view name(display);
    if (name.starts_with("unix:")) {
        name.remove_prefix(4);
    }
    if (!name.starts_with(":")) {
        return;
    }
    name.remove_prefix(1);
    const std::string number(name.substr(0, name.find('.')));
    if (number.empty() || number.size() > 8 ||
        !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return;
    }
    const std::string path = "/tmp/.X11-unix/X" + number;
    serverSocket.sun_family = AF_UNIX;
    std::memcpy(serverSocket.sun_path, path.c_str(), path.size() + 1);
}

// Whether the local X server is gone: its socket refuses. A driver that reads replies through xcb crashes on
// a reply that never came before Xlib learns of the loss. socket, connect and close are async-signal-safe.
bool ServerGone() {
    if (serverSocket.sun_path[0] == '\0') {
        return false;
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const bool refused = connect(probe, reinterpret_cast<const sockaddr*>(&serverSocket), sizeof serverSocket) != 0 &&
                         (errno == ECONNREFUSED || errno == ENOENT);
    close(probe);
    return refused;
}

// Only write and _exit: the signal may have stopped any thread anywhere, inside malloc or holding a lock.
[[noreturn]] void EndWith(std::string_view text) {
    [[maybe_unused]] const ssize_t line = write(STDERR_FILENO, text.data(), text.size());
    [[maybe_unused]] const ssize_t end = write(STDERR_FILENO, "\n", 1);
    _exit(1);
}

void EndAsBoundPassed(int) {
    EndWith(AnyDisplayLost() ? DisplayLostText : QuitOverranText);
}

// A crash once the display is gone comes from a call that read a reply that never came (Mesa's GLX, under
// SDL_CreateWindow, reads xcb replies with no check); with no display the program has nothing left to do.
// Any other crash is left to what handled it before.
void EndCrashAfterLoss(int signal, siginfo_t* info, void*) {
    if (AnyDisplayLost() || ServerGone()) {
        EndWith(DisplayLostText);
    }
    for (std::size_t index = 0; index < CrashSignals.size(); ++index) {
        if (CrashSignals[index] == signal) {
            sigaction(signal, &previousCrashActions[index], nullptr);
        }
    }
    // A fault comes back as the instruction runs again; a signal sent (abort, kill) is sent again.
    if (info == nullptr || info->si_code <= 0) {
        raise(signal);
    }
}

}  // namespace

void EnableHardEnd() {
    if (enabled.exchange(true)) {
        return;
    }
    RememberServerSocket();
    struct sigaction bound {};
    bound.sa_handler = EndAsBoundPassed;
    sigemptyset(&bound.sa_mask);
    sigaction(SIGALRM, &bound, nullptr);

    struct sigaction crash {};
    crash.sa_sigaction = EndCrashAfterLoss;
    crash.sa_flags = SA_SIGINFO;
    sigemptyset(&crash.sa_mask);
    for (std::size_t index = 0; index < CrashSignals.size(); ++index) {
        sigaction(CrashSignals[index], &crash, &previousCrashActions[index]);
    }
}

bool HardEndEnabled() {
    return enabled.load();
}

void StartHardEnd(unsigned seconds) {
    if (!enabled.load()) {
        return;
    }
    const unsigned left = alarm(seconds);
    if (left != 0 && left < seconds) {
        alarm(left);
    }
}

void EndForDisplayLoss() {
    EndWith(DisplayLostText);
}

}  // namespace vantora::platform::linux
