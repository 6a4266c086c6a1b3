/*
 * Runs the Kokoro check program as a child process and turns the way it ended into a message for
 * the user. RunKokoroEngineProbe spawns it with stdin and stdout on /dev/null and stderr on a
 * pipe. It then loops in short slices: reap without waiting, read whatever the pipe holds into a
 * capped tail buffer, and stop at the deadline or when abandon turns true. A child that has not
 * ended is killed and reaped. One that ended is judged by its wait status, and ExitText builds the
 * message from the exit code and the last lines of the captured error output.
 */
#include "platform/linux/speech/KokoroEngineProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

// The process environment, handed unchanged to the helper.
extern char** environ;

namespace vantora::platform::linux {
namespace {

// Bytes of error output kept; the oldest bytes are dropped first.
constexpr std::size_t MaximumErrorOutput = 65536;
constexpr std::size_t MaximumDetail = 300;
// Longest single poll, which also sets how often abandon is asked and the child is checked.
constexpr std::chrono::milliseconds WaitSlice{20};

// Owns one descriptor and closes it on destruction. Close lets the write end be shut early, after
// which destruction does nothing.
class Descriptor {
public:
    explicit Descriptor(int value = -1) : value_(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Close(); }
    int Get() const { return value_; }
    void Close() {
        if (value_ >= 0) {
            ::close(value_);
            value_ = -1;
        }
    }

private:
    int value_;
};

// The runtime's last non-empty error line, cut to a readable length: it names the file it refused.
std::string LastLine(std::string_view output) {
    // Trailing newlines and spaces go first, so a final newline does not yield an empty line. For
    // "a\nb\n" the result is "b".
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) {
        output.remove_suffix(1);
    }
    const std::size_t start = output.find_last_of('\n');
    std::string line(output.substr(start == std::string_view::npos ? 0 : start + 1));
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c < 0x20 || c == 0x7F; }, ' ');
    line.erase(0, line.find_first_not_of(' '));
    if (line.size() > MaximumDetail) {
        line.resize(MaximumDetail);
    }
    return line;
}

// The text, then the runtime's reason when it gave one.
std::string Described(std::string text, const std::string& output) {
    const std::string detail = LastLine(output);
    if (!detail.empty()) {
        text.append(": ");
        text.append(detail);
    }
    // Every message ends in a full stop, and one is added only when the text lacks it.
    if (text.back() != '.') {
        text.push_back('.');
    }
    return text;
}

std::string ExitText(int status, const std::string& output) {
    if (WIFSIGNALED(status)) {
        return Described("The Kokoro runtime crashed while loading the voice files (signal " +
                             std::to_string(WTERMSIG(status)) + ")",
                         output);
    }
    switch (static_cast<KokoroProbeExit>(WEXITSTATUS(status))) {
    case KokoroProbeExit::Spoke:
        return {};
    case KokoroProbeExit::NotLoaded:
    // The last output line is the probe's own message, and the line before it is the runtime's
    // reason. For "bad model\nFiles refused.\n" the result is "Files refused: bad model."
    case KokoroProbeExit::NoEngine: {
        // The probe's own text comes last, after whatever the runtime printed.
        std::string_view rest = output;
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ')) {
            rest.remove_suffix(1);
        }
        const std::size_t split = rest.find_last_of('\n');
        std::string text = LastLine(output);
        if (text.empty()) {
            text = "The Kokoro voice files could not be loaded.";
        }
        if (split == std::string_view::npos) {
            return text;
        }
        if (text.back() == '.') {
            text.pop_back();  // its full stop; the runtime's reason follows
        }
        return Described(std::move(text), std::string(rest.substr(0, split)));
    }
    case KokoroProbeExit::NoAudio:
        return Described("The Kokoro voice produced no audio; check model/espeak-ng-data", output);
    // Usage and any unlisted exit code land here, with the number in the text.
    default:
        return Described("The Kokoro runtime ended while loading the voice files (exit status " +
                             std::to_string(WEXITSTATUS(status)) + ")",
                         output);
    }
}

// The reason comes last, so the tail is what is kept.
void AppendTail(std::string& output, const char* data, std::size_t count) {
    output.append(data, count);
    // Only the newest MaximumErrorOutput bytes are kept, so the reason written last survives.
    if (output.size() > MaximumErrorOutput) {
        output.erase(0, output.size() - MaximumErrorOutput);
    }
}

// Reads what is in the pipe now. Once the helper has ended, everything it wrote is there; a
// process it left behind may still hold the pipe open, so nothing here waits for its end.
void TakeWaitingOutput(int descriptor, std::string& output) {
    for (;;) {
        pollfd entry{descriptor, POLLIN, 0};
        // A zero timeout, so this returns as soon as nothing is waiting.
        const int ready = ::poll(&entry, 1, 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        char buffer[4096];
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            AppendTail(output, buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return;
        }
    }
}

// Gives the status only when this child was reaped. With wait false, a child still running makes
// waitpid return 0, which gives nothing, as does any error other than EINTR.
std::optional<int> Reap(pid_t child, bool wait) {
    int status = 0;
    for (;;) {
        const pid_t reaped = ::waitpid(child, &status, wait ? 0 : WNOHANG);
        if (reaped == child) {
            return status;
        }
        if (reaped < 0 && errno == EINTR) {
            continue;
        }
        return std::nullopt;
    }
}

}  // namespace

KokoroProbeResult RunKokoroEngineProbe(const std::filesystem::path& program, const std::filesystem::path& base,
                                       std::chrono::milliseconds limit, const std::function<bool()>& abandon) {
    int ends[2] = {-1, -1};
    // Both ends are close-on-exec, so no other program this process starts inherits them. The
    // stderr copy made in the spawn actions does not carry the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {false, "The Kokoro voice check could not be started."};
    }
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDERR_FILENO);
    // Nothing else this program holds open (sockets, the audio device, other pipes) reaches the helper.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The helper starts with no blocked signals and with SIGPIPE at its default action, whatever
    // this process set.
    sigset_t none;
    sigset_t defaults;
    ::sigemptyset(&none);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string programText = program.string();
    const std::string baseText = base.string();
    // The helper receives its own path and the voice folder as its only arguments.
    char* const arguments[] = {const_cast<char*>(programText.c_str()), const_cast<char*>(baseText.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, programText.c_str(), &actions, &attributes, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // The parent's write end must close, or the pipe would never report end of file once the
    // helper closes its copy. This happens whether or not the spawn succeeded.
    writeEnd.Close();
    if (spawned != 0) {
        // posix_spawn returns an error number rather than setting errno, so that number is turned
        // into text.
        return {false, "The Kokoro voice check program " + programText +
                           " could not be started: " + std::generic_category().message(spawned) + "."};
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    std::optional<int> status;
    bool open = true;
    bool abandoned = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The deadline is tested before abandon, and abandon is asked only while time is left. Its
        // answer is kept to choose the message below.
        if (left <= std::chrono::milliseconds(0) || (abandoned = abandon && abandon())) {
            break;
        }
        status = Reap(child, false);
        if (status) {
            // It may have written its reason and ended since the last read.
            if (open) {
                TakeWaitingOutput(readEnd.Get(), output);
            }
            break;
        }
        // The slice never exceeds the time left; with 7 ms left it is 7.
        const int slice = static_cast<int>(std::min(left, WaitSlice).count());
        if (open) {
            pollfd entry{readEnd.Get(), POLLIN, 0};
            const int ready = ::poll(&entry, 1, slice);
            if (ready > 0) {
                char buffer[4096];
                const ssize_t count = ::read(readEnd.Get(), buffer, sizeof buffer);
                if (count > 0) {
                    AppendTail(output, buffer, static_cast<std::size_t>(count));
                } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
                    open = false;  // the helper closed its error output: it is ending
                }
            } else if (ready < 0 && errno != EINTR) {
                open = false;
            }
        } else {
            ::poll(nullptr, 0, slice);
        }
    }
    if (!status) {
        ::kill(child, SIGKILL);
        Reap(child, true);
        if (abandoned) {
            return {false, "The Kokoro voice check was abandoned."};
        }
        return {false, "Loading the Kokoro voice files took longer than " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                           " seconds."};
    }
    // Only a normal exit with the Spoke code counts as success. A signal or any other code goes to
    // ExitText.
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == static_cast<int>(KokoroProbeExit::Spoke)) {
        return {true, {}};
    }
    return {false, ExitText(*status, output)};
}

}  // namespace vantora::platform::linux
