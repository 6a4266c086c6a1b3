#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// The stand-in for xdg-open records its arguments and the files it inherited, then ends.
TEST(LinuxBrowserLauncher, OneArgumentNoShellNoInheritedDescriptors) {
    testing::TemporaryFolder folder;
    const auto script = folder.Path() / "open-url";
    const auto report = folder.Path() / "report";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n"
            << "{ echo \"$#\"; printf '%s\\n' \"$1\"; ls -l /proc/$$/fd; } > '" << report.string() << ".tmp'\n"
            << "mv '" << report.string() << ".tmp' '" << report.string() << "'\n";
    }
    ::chmod(script.c_str(), 0700);
    // Open without close-on-exec, as the network library's sockets are.
    const auto marker = folder.Path() / "leak-marker";
    const int leaked = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaked, 0);

    LinuxBrowserLauncher launcher(script.string());
    const std::string url = "https://host/a?x=$(touch${IFS}pwned)&y=`id`;z";
    std::string failure;
    ASSERT_TRUE(launcher.Launch(url, failure)) << failure;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ::close(leaked);
    const std::string text = ReadFile(report);
    EXPECT_TRUE(text.starts_with("1\n" + url + "\n")) << text;
    EXPECT_EQ(text.find("leak-marker"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "pwned"));
}

// Without xdg-utils there is no xdg-open on the search path: the failure names the opener to install.
TEST(LinuxBrowserLauncher, AMissingOpenerIsNamed) {
    testing::TemporaryFolder emptyPath;
    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved != nullptr ? saved : "";
    ::setenv("PATH", emptyPath.Path().c_str(), 1);
    std::string failure;
    const bool launched = LinuxBrowserLauncher().Launch("https://host/", failure);
    if (saved != nullptr)
        ::setenv("PATH", savedPath.c_str(), 1);
    else
        ::unsetenv("PATH");
    EXPECT_FALSE(launched);
    EXPECT_EQ(failure, "the browser opener xdg-open could not be started: No such file or directory");
}

}  // namespace
}  // namespace vantora::platform::linux
