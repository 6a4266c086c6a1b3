#include "platform/linux/window/LinuxHardEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/linux/window/LinuxDisplayLoss.h"

namespace vantora::platform::linux {

namespace {

std::atomic<bool> enabled{false};

constexpr std::array<int, 5> CrashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Put after the display-lost text, so a real fault on that path stays visible.
constexpr std::array<std::string_view, CrashSignals.size()> CrashSignalNotes{" (SIGSEGV)", " (SIGBUS)", " (SIGFPE)",
                                                                             " (SIGILL)", " (SIGABRT)"};
// What each crash signal did before (the default, or a sanitizer's report).
std::array<struct sigaction, CrashSignals.size()> previousCrashActions{};

// Whether a connection of this process to a local X server was hung up: the server ended, or cut this client.
// Found from the descriptors themselves, as the connection a library crashed on may be one the loss watch never
// saw: Mesa's GLX reads xcb replies on SDL's connection before Xlib learns of the loss. getpeername and poll
// are async-signal-safe; a hung-up socket still names its peer.
bool AnyXConnectionHungUp() {
    constexpr std::string_view XSocketFolder = "/tmp/.X11-unix/";
    for (int descriptor = 0; descriptor < 1024; ++descriptor) {
        sockaddr_un peer{};
        socklen_t length = sizeof peer;
        if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX) {
            continue;
        }
        // An abstract name starts with a zero byte.
        const std::size_t first = peer.sun_path[0] == '\0' ? 1 : 0;
        const std::size_t named =
            length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
        if (named < first + XSocketFolder.size()) {
            continue;
        }
        bool inFolder = true;
        for (std::size_t index = 0; index < XSocketFolder.size(); ++index) {
            inFolder = inFolder && peer.sun_path[first + index] == XSocketFolder[index];
        }
        pollfd connection{descriptor, POLLRDHUP, 0};
        if (inFolder && poll(&connection, 1, 0) == 1 && (connection.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) {
            return true;
        }
    }
    return false;
}

// Only write and the exit: the thread may have been stopped anywhere, inside malloc or holding a lock. The exit
// goes straight to the kernel: a sanitizer's exit hook would report the threads this end leaves behind, which
// is what it is for.
[[noreturn]] void EndWith(std::string_view text, std::string_view note = {}) {
    [[maybe_unused]] const ssize_t line = write(STDERR_FILENO, text.data(), text.size());
    [[maybe_unused]] const ssize_t noted = write(STDERR_FILENO, note.data(), note.size());
    [[maybe_unused]] const ssize_t end = write(STDERR_FILENO, "\n", 1);
    for (;;) {
        syscall(SYS_exit_group, 1);
    }
}

std::int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// When the process ends after a display loss (monotonic nanoseconds); 0 while that bound has not started.
std::atomic<std::int64_t> endAt{0};
// The quit's bound for one step; 0 while the quit has not begun.
std::atomic<std::int64_t> quitStepNanoseconds{0};
// When the quit's current step began.
std::atomic<std::int64_t> quitStepBegan{0};
// The boxes now waiting for the user.
std::atomic<int> quitPauses{0};
// Written to wake the watch when a bound starts or resumes; -1 while no HardEnd lives.
std::atomic<int> startSignal{-1};
// The calls now between reading startSignal and writing to it: ~HardEnd closes it only once they are done,
// so a write never reaches a descriptor that was closed and given to another file.
std::atomic<int> startSignalUsers{0};

// Runs `change`, then wakes the watch; nothing while no HardEnd lives.
template <typename Change>
void ChangeBound(Change change) {
    startSignalUsers.fetch_add(1);
    const int signal = startSignal.load();
    if (signal >= 0) {
        change();
        eventfd_write(signal, 1);
    }
    startSignalUsers.fetch_sub(1);
}

// While a quit's step is counted the watch looks this often; a longer span between two looks counts as this.
constexpr std::int64_t QuitLookNanoseconds = 250'000'000;

// The share of a processor a runnable thread gets now: 1 while a processor is free, less while more threads
// are runnable than there are processors (the fourth field of /proc/loadavg counts them); 1 when unknown.
// Never below an eighth: a quit stuck on a machine that is never idle still ends within eight bounds.
double ProcessorShare() {
    const int file = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 1.0;
    }
    std::array<char, 128> text{};
    const ssize_t length = read(file, text.data(), text.size() - 1);
    close(file);
    // "0.52 0.58 0.59 3/467 12345": the runnable count follows the third space.
    const char* field = length > 0 ? text.data() : nullptr;
    for (int spaces = 0; spaces < 3 && field != nullptr; ++spaces) {
        field = std::strchr(field, ' ');
        field = field != nullptr ? field + 1 : nullptr;
    }
    const long runnable = field != nullptr ? std::strtol(field, nullptr, 10) : 0;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (processors <= 0 || runnable <= processors) {
        return 1.0;
    }
    return std::max(static_cast<double>(processors) / static_cast<double>(runnable), 0.125);
}

// A crash once the display is gone comes from a call that read a reply that never came; with no display the
// program has nothing left to do.
// Any other crash is left to what handled it before.
void EndCrashAfterLoss(int signal, siginfo_t* info, void*) {
    std::size_t index = 0;
    while (index + 1 < CrashSignals.size() && CrashSignals[index] != signal) {
        ++index;
    }
    if (enabled.load() && (AnyDisplayLost() || AnyXConnectionHungUp())) {
        EndWith(DisplayLostText, CrashSignalNotes[index]);
    }
    sigaction(signal, &previousCrashActions[index], nullptr);
    // A fault comes back as the instruction runs again; a signal sent (abort, kill) is sent again.
    if (info == nullptr || info->si_code <= 0) {
        raise(signal);
    }
}

void InstallCrashHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction crash {};
        crash.sa_sigaction = EndCrashAfterLoss;
        crash.sa_flags = SA_SIGINFO;
        sigemptyset(&crash.sa_mask);
        for (std::size_t index = 0; index < CrashSignals.size(); ++index) {
            sigaction(CrashSignals[index], &crash, &previousCrashActions[index]);
        }
    });
}

}  // namespace

// A thread rather than a timer's signal: a signal meant for a thread that goes round inside a library would
// wait there under ThreadSanitizer, which hands signals over only at the calls it watches.
HardEnd::HardEnd() {
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    start_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0 || start_ < 0) {
        return;
    }
    InstallCrashHandlers();
    endAt.store(0);
    quitStepNanoseconds.store(0);
    quitPauses.store(0);
    watch_ = std::thread([this] { Watch(); });
    startSignal.store(start_);
    enabled.store(true);
}

HardEnd::~HardEnd() {
    enabled.store(false);
    startSignal.store(-1);
    while (startSignalUsers.load() != 0) {
        sched_yield();
    }
    if (watch_.joinable()) {
        eventfd_write(stop_, 1);
        watch_.join();
    }
    for (const int descriptor : {stop_, start_}) {
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
}

// A quit's step uses its bound by the time it could have run: each span between two looks is weighed by the
// share of a processor a thread had, and a look that came late (its own thread waited for a processor) counts
// only as long as it was meant to wait. A step blocked for good uses the bound up as fast as the machine lets
// anything else run; a step that is slow on a busy machine is not cut for it.
void HardEnd::Watch() const {
    std::int64_t stepCounted = 0;
    std::int64_t used = 0;
    std::int64_t lookedAt = MonotonicNanoseconds();
    for (;;) {
        const std::int64_t now = MonotonicNanoseconds();
        const std::int64_t lossEnd = endAt.load();
        if (lossEnd != 0 && now >= lossEnd) {
            EndWith(AnyDisplayLost() ? DisplayLostText : QuitOverranText);
        }
        const std::int64_t step = quitStepNanoseconds.load();
        // Read before the step's start: a box that ended has begun a new step by the time it is seen over.
        const bool counting = step != 0 && quitPauses.load() == 0;
        const std::int64_t began = quitStepBegan.load();
        if (counting) {
            if (began != stepCounted) {
                stepCounted = began;
                used = 0;
                lookedAt = std::max(lookedAt, began);
            }
            const std::int64_t span = std::min(std::max<std::int64_t>(now - lookedAt, 0), 2 * QuitLookNanoseconds);
            used += static_cast<std::int64_t>(static_cast<double>(span) * ProcessorShare());
            if (used >= step) {
                EndWith(AnyDisplayLost() ? DisplayLostText : QuitOverranText);
            }
        }
        lookedAt = now;
        std::int64_t wait = -1;
        if (lossEnd != 0) {
            wait = lossEnd - now;
        }
        if (counting && (wait < 0 || wait > QuitLookNanoseconds)) {
            wait = QuitLookNanoseconds;
        }
        const int timeout = wait < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(wait / 1'000'000 + 1, 60'000));
        pollfd waits[2] = {{stop_, POLLIN, 0}, {start_, POLLIN, 0}};
        poll(waits, 2, timeout);
        if ((waits[0].revents & POLLIN) != 0) {
            return;
        }
        if ((waits[1].revents & POLLIN) != 0) {
            eventfd_t count = 0;
            eventfd_read(start_, &count);
        }
    }
}

bool HardEndEnabled() {
    return enabled.load();
}

void StartHardEnd(unsigned seconds) {
    ChangeBound([seconds] {
        const std::int64_t end = MonotonicNanoseconds() + static_cast<std::int64_t>(seconds) * 1'000'000'000;
        std::int64_t current = endAt.load();
        while ((current == 0 || end < current) && !endAt.compare_exchange_weak(current, end)) {
        }
    });
}

void StartQuitBound(unsigned seconds) {
    ChangeBound([seconds] {
        quitStepBegan.store(MonotonicNanoseconds());
        quitStepNanoseconds.store(static_cast<std::int64_t>(seconds) * 1'000'000'000);
    });
}

void NoteQuitProgress() {
    // The watch sees the new step at its next look.
    quitStepBegan.store(MonotonicNanoseconds());
}

QuitBoundPause::QuitBoundPause() {
    quitPauses.fetch_add(1);
}

QuitBoundPause::~QuitBoundPause() {
    // The new step's start is seen by any look that sees the pause over.
    quitStepBegan.store(MonotonicNanoseconds());
    quitPauses.fetch_sub(1);
    ChangeBound([] {});
}

void EndForDisplayLoss() {
    EndWith(DisplayLostText);
}

}  // namespace vantora::platform::linux
