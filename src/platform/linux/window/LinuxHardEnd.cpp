#include "platform/linux/window/LinuxHardEnd.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "platform/linux/window/LinuxDisplayLoss.h"

namespace vantora::platform::linux {

namespace {

std::atomic<bool> enabled{false};

constexpr std::array<int, 5> CrashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// What each crash signal did before (the default, or a sanitizer's report).
std::array<struct sigaction, CrashSignals.size()> previousCrashActions{};

// Only write and _exit: the signal may have stopped any thread anywhere, inside malloc or holding a lock.
[[noreturn]] void EndWith(std::string_view text) {
    [[maybe_unused]] const ssize_t line = write(STDERR_FILENO, text.data(), text.size());
    [[maybe_unused]] const ssize_t end = write(STDERR_FILENO, "\n", 1);
    _exit(1);
}

void EndAsBoundPassed(int) {
    EndWith(AnyDisplayLost() ? DisplayLostText : QuitOverranText);
}

// A crash after the display is gone comes from a call that read a reply that never came; with no display the
// program has nothing left to do. Any other crash is left to what handled it before.
void EndCrashAfterLoss(int signal, siginfo_t* info, void*) {
    if (AnyDisplayLost()) {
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
