#include "platform/linux/system/LinuxBrowserLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "auth/OpenerErrorSummary.h"
#include "broker/SensitiveString.h"

extern char** environ;

namespace vantora::platform::linux {

namespace {

// Room for what an opener writes: writes beyond it fail (EPERM, no signal), so a chatty browser run in
// the foreground neither blocks nor grows the file.
constexpr off_t OpenerOutputBytes = 64 * 1024;
// Without a descriptor that reports a child's end (pidfd_open refused), children are looked at this often.
constexpr std::chrono::milliseconds EndCheckInterval{100};

// 0, or the error number.
int CreateOpenerOutput(FileDescriptor& file) {
    file = FileDescriptor(::memfd_create("browser-opener-output", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.Get() < 0 || ::ftruncate(file.Get(), OpenerOutputBytes) != 0 ||
        ::fcntl(file.Get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return errno;
    return 0;
}

// What the child wrote: its writes share our offset, which is where they ended.
std::string ReadOpenerOutput(int file) {
    const off_t written = ::lseek(file, 0, SEEK_CUR);
    if (written <= 0)
        return {};
    std::string text(static_cast<std::size_t>(std::min(written, OpenerOutputBytes)), '\0');
    const ssize_t count = ::pread(file, text.data(), text.size(), 0);
    text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return text;
}

int MillisecondsUntil(std::chrono::steady_clock::time_point when, std::chrono::steady_clock::time_point now) {
    if (when <= now)
        return 0;
    // Rounded up, so the watcher never wakes just before a launch is due and spins.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

int Sooner(int timeout, int other) {
    return timeout < 0 ? other : std::min(timeout, other);
}

}  // namespace

LinuxBrowserLauncher::LinuxBrowserLauncher(std::string program, std::chrono::milliseconds openedAfter)
    : program_(std::move(program)), openedAfter_(openedAfter) {}

LinuxBrowserLauncher::~LinuxBrowserLauncher() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (watcher_.joinable()) {
        ::eventfd_write(wake_.Get(), 1);
        watcher_.join();
    }
    for (const Child& child : children_) {
        int status = 0;
        ::waitpid(child.pid, &status, WNOHANG);
    }
}

std::uint64_t LinuxBrowserLauncher::Failed(int error, std::string& failure) const {
    // Names the opener: a missing xdg-open (package xdg-utils) is the usual cause.
    failure = "the browser opener " + program_ + " could not be started: " + std::strerror(error);
    return 0;
}

bool LinuxBrowserLauncher::StartWatcher(std::string& failure) {
    if (watcher_.joinable())
        return true;
    wake_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_.Get() < 0) {
        Failed(errno, failure);
        return false;
    }
    try {
        watcher_ = std::thread(&LinuxBrowserLauncher::Watch, this);
    } catch (const std::system_error& error) {
        Failed(error.code().value(), failure);
        return false;
    }
    return true;
}

std::uint64_t LinuxBrowserLauncher::Launch(std::string_view url, std::string& failure) {
    if (!StartWatcher(failure))
        return 0;
    FileDescriptor output;
    int error = CreateOpenerOutput(output);
    if (error != 0)
        return Failed(error, failure);
    broker::sensitive::SensitiveString argument;
    argument.assign(url);
    std::string program = program_;
    char* const arguments[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    error = posix_spawn_file_actions_init(&actions);
    if (error != 0)
        return Failed(error, failure);
    posix_spawnattr_t attributes;
    error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Failed(error, failure);
    }
    // Both outputs, in the order written: an opener or browser may print the URL, which holds the OAuth
    // state and the app key, on either, and the program's own output may end up in the session's journal.
    error = posix_spawn_file_actions_adddup2(&actions, output.Get(), STDOUT_FILENO);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(&actions, output.Get(), STDERR_FILENO);
    // Not every descriptor of the process is close-on-exec (the network library's are not).
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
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
    pid_t pid = 0;
    if (error == 0)
        error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return Failed(error, failure);

    Child child;
    child.pid = pid;
    // The child is not reaped before the watcher sees it, so its pid cannot name another process yet.
    // (The system call itself: glibc 2.36 declares its wrapper without C linkage.)
    child.ended = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
    child.output = std::move(output);
    child.url = std::move(argument);
    child.openedAt = std::chrono::steady_clock::now() + openedAfter_;
    std::uint64_t launch = 0;
    {
        const std::lock_guard lock(mutex_);
        launch = child.launch = ++lastLaunch_;
        children_.push_back(std::move(child));
    }
    ::eventfd_write(wake_.Get(), 1);
    return launch;
}

bool LinuxBrowserLauncher::TakeOutcome(BrowserLaunchOutcome& outcome) {
    const std::lock_guard lock(mutex_);
    if (outcomes_.empty())
        return false;
    outcome = std::move(outcomes_.front());
    outcomes_.pop_front();
    return true;
}

void LinuxBrowserLauncher::Watch() {
    std::vector<pollfd> waits;
    for (;;) {
        int timeout = -1;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            const auto now = std::chrono::steady_clock::now();
            Review(now);
            // Only this thread closes a child's descriptors, so they stay valid while it polls them.
            waits.assign(1, pollfd{wake_.Get(), POLLIN, 0});
            for (const Child& child : children_) {
                if (child.ended.Get() >= 0)
                    waits.push_back(pollfd{child.ended.Get(), POLLIN, 0});
                else
                    timeout = Sooner(timeout, static_cast<int>(EndCheckInterval.count()));
                if (!child.decided)
                    timeout = Sooner(timeout, MillisecondsUntil(child.openedAt, now));
            }
        }
        ::poll(waits.data(), waits.size(), timeout);
        eventfd_t count = 0;
        ::eventfd_read(wake_.Get(), &count);
    }
}

void LinuxBrowserLauncher::Review(std::chrono::steady_clock::time_point now) {
    for (auto child = children_.begin(); child != children_.end();) {
        int status = 0;
        pid_t reaped = ::waitpid(child->pid, &status, WNOHANG);
        if (reaped < 0 && errno == EINTR) {
            ++child;
            continue;
        }
        if (reaped == 0) {
            if (!child->decided && now >= child->openedAt) {
                child->decided = true;
                child->output.Reset();
                child->url.Reset();
                outcomes_.push_back({child->launch, true, {}});
            }
            ++child;
            continue;
        }
        if (!child->decided) {
            const bool exited = reaped == child->pid;
            if (exited && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                outcomes_.push_back({child->launch, true, {}});
            else
                outcomes_.push_back({child->launch, false, NotOpenedReason(exited ? &status : nullptr, *child)});
        }
        child = children_.erase(child);
    }
}

std::string LinuxBrowserLauncher::NotOpenedReason(const int* status, const Child& child) const {
    std::string reason = "the browser opener " + program_;
    if (status == nullptr)
        reason += " ended, but its exit status could not be read";
    else if (WIFEXITED(*status))
        reason += " exited with status " + std::to_string(WEXITSTATUS(*status));
    else
        reason += " was ended by signal " + std::to_string(WTERMSIG(*status));
    const std::string said = SummarizeOpenerErrors(ReadOpenerOutput(child.output.Get()), child.url.view());
    if (!said.empty())
        reason += ": " + said;
    return reason;
}

}  // namespace vantora::platform::linux
