#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/OpenerErrorSummary.h"
#include "platform/linux/system/LinuxBrowserLauncher.h"
#include "support/EnvironmentVariable.h"
#include "support/TemporaryFolder.h"

namespace vantora::platform::linux {
namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

const std::string SignInKey = "Zq3RkT8wLmN4vB7xC2yH6pJ9sD1fG5aE";
const std::string SignInState = "kM2nP8qR4tV6xZ0bD3fH7jL9mN1pQ5sU8wY2aC4eG6i";
const std::string SignInUrl =
    "https://api.schwabapi.com/v1/oauth/authorize?client_id=" + SignInKey + "&state=" + SignInState;

std::filesystem::path WriteScript(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
    return path;
}

// The deadline only turns a hang into a failure.
std::optional<BrowserLaunchOutcome> WaitForOutcome(LinuxBrowserLauncher& launcher) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    BrowserLaunchOutcome outcome;
    while (!launcher.TakeOutcome(outcome)) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
    return outcome;
}

// Launches the sign-in URL and waits for that launch's outcome.
std::optional<BrowserLaunchOutcome> LaunchAndWait(LinuxBrowserLauncher& launcher) {
    std::string failure;
    const std::uint64_t launch = launcher.Launch(SignInUrl, failure);
    EXPECT_NE(launch, 0u) << failure;
    auto outcome = launch == 0 ? std::nullopt : WaitForOutcome(launcher);
    if (outcome) {
        EXPECT_EQ(outcome->launch, launch);
    }
    return outcome;
}

// The pid the script wrote, once it has.
pid_t WaitForPid(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ReadFile(file).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const std::string text = ReadFile(file);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// A zombie still answers kill(pid, 0); only a reaped child is gone.
bool WaitUntilReaped(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(::kill(pid, 0) != 0 && errno == ESRCH)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The signal word of /proc/<pid>/status named by key, as a bit set.
unsigned long long SignalWord(const std::string& status, const std::string& key) {
    const auto at = status.find(key + ":\t");
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + key.size() + 2, 16), nullptr, 16);
}

// The stand-in for xdg-open records its arguments, the files and the signal state it inherited, then ends.
TEST(LinuxBrowserLauncher, OneArgumentNoShellNoInheritedDescriptorsDefaultSignals) {
    testing::TemporaryFolder folder;
    const auto script = folder.Path() / "open-url";
    const auto report = folder.Path() / "report";
    {
        std::ofstream out(script);
        // Perl, not sh: a shell clears the signal mask it was started with.
        out << "#!/usr/bin/perl\n"
            << "my $report = '" << report.string() << "';\n"
            << R"(open(my $out, '>', "$report.tmp") or die;
print $out scalar(@ARGV), "\n", $ARGV[0], "\n";
opendir(my $fds, "/proc/$$/fd");
print $out (readlink("/proc/$$/fd/$_") // ''), "\n" for readdir($fds);
open(my $status, '<', "/proc/$$/status");
print $out grep { /^Sig(Ign|Blk):/ } <$status>;
close($out);
rename("$report.tmp", $report);
)";
    }
    ::chmod(script.c_str(), 0700);
    // Open without close-on-exec, as the network library's sockets are.
    const auto marker = folder.Path() / "leak-marker";
    const int leaked = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaked, 0);

    // The program ignores SIGPIPE, and a thread may block signals; a browser must start with neither.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigset_t previousMask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

    LinuxBrowserLauncher launcher(script.string());
    const std::string url = "https://host/a?x=$(touch${IFS}pwned)&y=`id`;z";
    std::string failure;
    const bool launched = launcher.Launch(url, failure) != 0;
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(launched) << failure;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ::close(leaked);
    const std::string text = ReadFile(report);
    EXPECT_TRUE(text.starts_with("1\n" + url + "\n")) << text;
    EXPECT_EQ(text.find("leak-marker"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "pwned"));
    EXPECT_EQ(SignalWord(text, "SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << text;
    EXPECT_EQ(SignalWord(text, "SigBlk"), 0u) << text;
}

// Without xdg-utils there is no xdg-open on the search path: the failure names the opener to install.
TEST(LinuxBrowserLauncher, AMissingOpenerIsNamed) {
    testing::TemporaryFolder emptyPath;
    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved != nullptr ? saved : "";
    ::setenv("PATH", emptyPath.Path().c_str(), 1);
    std::string failure;
    const bool launched = LinuxBrowserLauncher().Launch("https://host/", failure) != 0;
    if (saved != nullptr)
        ::setenv("PATH", savedPath.c_str(), 1);
    else
        ::unsetenv("PATH");
    EXPECT_FALSE(launched);
    EXPECT_EQ(failure, "the browser opener xdg-open could not be started: No such file or directory");
}

// With a bound no opener reaches, its exit alone decides; its complaint is the reason, without the URL.
TEST(LinuxBrowserLauncher, TheOpenersExitDecidesTheOutcome) {
    testing::TemporaryFolder folder;
    struct Case {
        std::string script;
        bool opened;
        std::string reason;  // after "the browser opener <script>"
    };
    const std::vector<Case> cases{
        {"echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n", false,
         " exited with status 3: xdg-open: no method available for opening '<URL>'"},
        {"echo \"$1\" | fold -w 60 >&2\nexit 3\n", false,
         " exited with status 3: what it wrote is left out, as it held part of the address it was given"},
        {"exit 0\n", true, ""},
        {"echo 'partly written' >&2\nkill -9 $$\n", false, " was ended by signal 9: partly written"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].script);
        const auto pidFile = folder.Path() / ("pid" + std::to_string(i));
        const auto script = WriteScript(folder.Path() / ("opener" + std::to_string(i)),
                                        "echo $$ > '" + pidFile.string() + "'\n" + cases[i].script);
        LinuxBrowserLauncher launcher(script.string(), 600s);
        const auto outcome = LaunchAndWait(launcher);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->opened, cases[i].opened);
        EXPECT_EQ(outcome->reason, cases[i].opened ? "" : "the browser opener " + script.string() + cases[i].reason);
        EXPECT_TRUE(WaitUntilReaped(WaitForPid(pidFile)));
    }
}

// A browser run in the foreground keeps the opener running: after the bound the page counts as opened, and the
// opener is reaped when the browser ends, whatever its status then.
TEST(LinuxBrowserLauncher, AnOpenerStillRunningAfterTheBoundCountsAsOpenedAndIsReapedLater) {
    testing::TemporaryFolder folder;
    const auto pidFile = folder.Path() / "pid";
    const auto release = folder.Path() / "release";
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    const auto script = WriteScript(folder.Path() / "browser", "echo $$ > '" + pidFile.string() + "'\nread line < '" +
                                                                   release.string() + "'\necho closed >&2\nexit 4\n");
    LinuxBrowserLauncher launcher(script.string(), 50ms);
    const auto outcome = LaunchAndWait(launcher);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->opened);
    const pid_t pid = WaitForPid(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0);  // still running
    std::ofstream(release) << "go\n";
    EXPECT_TRUE(WaitUntilReaped(pid));
    BrowserLaunchOutcome later;
    EXPECT_FALSE(launcher.TakeOutcome(later));
}

// Whether text holds a window of OpenerLeakWindowBytes of secret.
bool HoldsPartOf(const std::string& text, const std::string& secret) {
    for (std::size_t at = 0; at + OpenerLeakWindowBytes <= secret.size(); ++at) {
        if (text.find(secret.substr(at, OpenerLeakWindowBytes)) != std::string::npos)
            return true;
    }
    return false;
}

// Seen: an opener or browser that prints the URL on its standard output put the app key and the state into
// the program's output. Whether it fails, succeeds or keeps running, what it writes stays out of the
// program's output and error output; only the filtered summary of a failure is kept.
TEST(LinuxBrowserLauncher, NothingTheOpenerPrintsReachesTheProgramsOutput) {
    testing::TemporaryFolder folder;
    const auto release = folder.Path() / "release";
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    struct Case {
        std::string script;
        bool opened;
        std::string reason;  // after "the browser opener <script>"
    };
    const std::vector<Case> cases{
        {"echo \"Opening $1\"\necho \"$1\" | fold -w 30\nexit 3\n", false,
         " exited with status 3: what it wrote is left out, as it held part of the address it was given"},
        {"echo 'no browser is set up'\necho \"kfmclient: cannot open '$1'\" >&2\nexit 4\n", false,
         " exited with status 4: no browser is set up; kfmclient: cannot open '<URL>'"},
        {"echo \"Opening $1 in a new window\"\nexit 0\n", true, ""},
        // A browser in the foreground: still writing once the page counts as opened.
        {"echo \"Opening $1\"\nread line < '" + release.string() + "'\necho \"Closed $1\"\necho \"$1\" >&2\n", true,
         ""},
    };
    const auto captured = folder.Path() / "program-output";
    const int file = ::open(captured.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    std::vector<std::string> reasons;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto pidFile = folder.Path() / ("pid" + std::to_string(i));
        const auto script = WriteScript(folder.Path() / ("opener" + std::to_string(i)),
                                        "echo $$ > '" + pidFile.string() + "'\n" + cases[i].script);
        LinuxBrowserLauncher launcher(script.string(), i + 1 == cases.size() ? 50ms : 600s);
        const auto outcome = LaunchAndWait(launcher);
        const pid_t pid = WaitForPid(pidFile);
        if (i + 1 == cases.size())
            std::ofstream(release) << "go\n";
        const bool reaped = WaitUntilReaped(pid);
        reasons.push_back(!outcome                             ? "no outcome"
                          : !reaped                            ? "not reaped"
                          : outcome->opened != cases[i].opened ? "opened is " + std::to_string(outcome->opened)
                          : outcome->opened
                              ? ""
                              : outcome->reason.substr(std::min(outcome->reason.size(),
                                                                ("the browser opener " + script.string()).size())));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);

    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(reasons[i], cases[i].reason) << cases[i].script;
    const std::string output = ReadFile(captured);
    EXPECT_FALSE(HoldsPartOf(output, SignInState)) << output;
    EXPECT_FALSE(HoldsPartOf(output, SignInKey)) << output;
    EXPECT_EQ(output.find("Opening"), std::string::npos) << output;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// The real xdg-open on a desktop it does not know, with no display and no browser: it says so and exits 3.
TEST(LinuxBrowserLauncher, XdgOpenWithoutABrowserIsNotOpened) {
    if (!OnPath("xdg-open"))
        GTEST_SKIP() << "xdg-open is not installed";
    for (const char* browser : {"www-browser", "links2", "elinks", "links", "lynx", "w3m"}) {
        if (OnPath(browser))
            GTEST_SKIP() << browser << " is installed";
    }
    const testing::EnvironmentVariable display("DISPLAY", nullptr);
    const testing::EnvironmentVariable wayland("WAYLAND_DISPLAY", nullptr);
    const testing::EnvironmentVariable browser("BROWSER", nullptr);
    const testing::EnvironmentVariable desktop("XDG_CURRENT_DESKTOP", "X-Generic");
    // This xdg-open always ends; a loaded machine must not make it look like a browser still running.
    LinuxBrowserLauncher launcher("xdg-open", 120s);
    const auto outcome = LaunchAndWait(launcher);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->opened);
    EXPECT_TRUE(outcome->reason.starts_with("the browser opener xdg-open exited with status 3: ")) << outcome->reason;
    EXPECT_TRUE(outcome->reason.ends_with("xdg-open: no method available for opening '<URL>'")) << outcome->reason;
    EXPECT_EQ(outcome->reason.find(SignInState.substr(0, 8)), std::string::npos) << outcome->reason;
}

}  // namespace
}  // namespace vantora::platform::linux
