#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/system/LinuxBrowserLauncher.h"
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
    const bool launched = launcher.Launch(url);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(launched);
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

    EXPECT_FALSE(LinuxBrowserLauncher((folder.Path() / "missing").string()).Launch(url));
}

}  // namespace
}  // namespace vantora::platform::linux
