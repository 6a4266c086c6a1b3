#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vantora::test {

// Runs this test program again for the tests the filter names, without the parent's session bus and
// display and with the extra variables added; launcher words (such as a bus runner) go before it.
// The child's exit status, or -1 when it could not start or did not exit normally.
inline int RunTestProgramAgain(std::string_view filter, const std::vector<std::string>& extraEnvironment,
                               const std::vector<std::string>& launcher = {}) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !text.starts_with("DISPLAY=")) {
            environment.emplace_back(text);
        }
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<std::string> words = launcher;
    // Resolved here: inside a launcher, /proc/self/exe would name the launcher.
    words.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    words.push_back("--gtest_filter=" + std::string(filter));
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : environment) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace vantora::test
