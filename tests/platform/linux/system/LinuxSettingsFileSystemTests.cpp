/*
 * Checks the settings file system on Linux. Saving creates owner-only folders and a 0600 file
 * under XDG_CONFIG_HOME, and a load reads the values back. The configuration folder falls back to
 * HOME/.config when XDG_CONFIG_HOME is empty or relative. ReadFile reports a missing path apart
 * from a folder, an oversized file, a symbolic link or a FIFO. Failed writes leave the old file's
 * content in place. Each test works inside the fixture's own temporary folder, so the tests share
 * no files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "app/SettingsFile.h"
#include "platform/linux/system/LinuxSettingsFileSystem.h"
#include "support/EnvironmentVariable.h"
#include "support/TemporaryFolder.h"

namespace {

using vantora::platform::linux::LinuxSettingsFileSystem;

using vantora::testing::EnvironmentVariable;

class LinuxSettingsFileSystemTest : public ::testing::Test {
protected:
    // lstat reports a symbolic link's own mode rather than its target's. Masking with 07777 keeps
    // the permission and special bits and drops the file type, so st_mode 0100600 gives 0600. A
    // failed lstat fails the test and leaves status zeroed, so the result is then 0.
    static mode_t Mode(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    vantora::testing::TemporaryFolder temporary_;
    // Declared after temporary_ so that its folder exists when Path() is read here; swapping the
    // two members would read an uninitialised folder.
    const std::string root_ = temporary_.Path().string();
    LinuxSettingsFileSystem files_;
};

TEST_F(LinuxSettingsFileSystemTest, SavesPrivatelyUnderXdgConfigHomeAndLoadsBack) {
    const std::string config = root_ + "/config";
    EnvironmentVariable xdg("XDG_CONFIG_HOME", config.c_str());
    ApplicationSettings settings;
    settings.voiceId = "espeak-ng:en-us";
    settings.profiles[2].inUse = true;
    // The save has to create both missing parents, Vantora and VantoraTicker, under the
    // configuration folder.
    ASSERT_TRUE(SaveSettings(settings, files_));
    const std::string path = config + "/Vantora/VantoraTicker/settings.v1";
    EXPECT_EQ(Mode(config + "/Vantora"), 0700U);
    EXPECT_EQ(Mode(config + "/Vantora/VantoraTicker"), 0700U);
    EXPECT_EQ(Mode(path), 0600U);
    // After a successful save the side file must be gone, so only settings.v1 holds the settings.
    EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0);

    ApplicationSettings read;
    ASSERT_EQ(LoadSettings(read, files_), SettingsLoaded);
    EXPECT_EQ(read.voiceId, "espeak-ng:en-us");
    EXPECT_TRUE(read.profiles[2].inUse);

    // A second save replaces the file and repairs a side file left with a wider mode.
    ASSERT_EQ(::close(::open((path + ".tmp").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666)), 0);
    ::chmod((path + ".tmp").c_str(), 0666);
    // Saving an empty voice the second time shows the later load reads the new file, not the first
    // one's value.
    settings.voiceId.clear();
    ASSERT_TRUE(SaveSettings(settings, files_));
    // The rewritten settings.v1 is 0600 even though the side file left behind was 0666.
    EXPECT_EQ(Mode(path), 0600U);
    ASSERT_EQ(LoadSettings(read, files_), SettingsLoaded);
    EXPECT_TRUE(read.voiceId.empty());
}

TEST_F(LinuxSettingsFileSystemTest, ConfigurationFolderFallsBackToHome) {
    std::string folder;
    {
        // A relative XDG_CONFIG_HOME does not count, so HOME decides the folder.
        EnvironmentVariable xdg("XDG_CONFIG_HOME", "relative/ignored");
        EnvironmentVariable home("HOME", root_.c_str());
        ASSERT_TRUE(files_.ConfigurationFolder(folder));
        EXPECT_EQ(folder, root_ + "/.config");
    }
    {
        // An empty XDG_CONFIG_HOME is treated like an unusable one, and HOME "/" gives "/.config"
        // with a single slash.
        EnvironmentVariable xdg("XDG_CONFIG_HOME", "");
        EnvironmentVariable home("HOME", "/");
        ASSERT_TRUE(files_.ConfigurationFolder(folder));
        EXPECT_EQ(folder, "/.config");
    }
}

TEST_F(LinuxSettingsFileSystemTest, ReadTellsMissingFromUnreadable) {
    std::string content;
    EXPECT_EQ(files_.ReadFile(root_ + "/none", 100, content), SettingsFileReadStatus::Missing);
    // A file under a folder that does not exist is also Missing, not Failed.
    EXPECT_EQ(files_.ReadFile(root_ + "/no/folder/file", 100, content), SettingsFileReadStatus::Missing);
    // The temporary folder itself exists but is not a regular file, so it is Failed rather than
    // Missing.
    EXPECT_EQ(files_.ReadFile(root_, 100, content), SettingsFileReadStatus::Failed);

    const std::string file = root_ + "/file";
    std::ofstream(file) << "0123456789";
    // The size limit includes its bound: ten bytes read under a limit of 10 and fail under 9.
    EXPECT_EQ(files_.ReadFile(file, 10, content), SettingsFileReadStatus::Read);
    EXPECT_EQ(content, "0123456789");
    EXPECT_EQ(files_.ReadFile(file, 9, content), SettingsFileReadStatus::Failed);

    const std::string link = root_ + "/link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    // The link is refused although its target is a readable regular file.
    EXPECT_EQ(files_.ReadFile(link, 100, content), SettingsFileReadStatus::Failed);

    const std::string fifo = root_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No writer has the FIFO open, so a blocking open would hang; the test returning at all shows
    // ReadFile does not wait on it.
    EXPECT_EQ(files_.ReadFile(fifo, 100, content), SettingsFileReadStatus::Failed);
}

TEST_F(LinuxSettingsFileSystemTest, FailedStepsLeaveTheOldFile) {
    const std::string folder = root_ + "/settings";
    const std::string path = folder + "/settings.v1";
    ASSERT_TRUE(files_.CreateFolders(folder));
    std::ofstream(path) << "old";

    // A folder in the way of the side file stops the save before the old file is touched.
    ASSERT_EQ(::mkdir((path + ".tmp").c_str(), 0700), 0);
    EXPECT_FALSE(WriteSettings(path, ApplicationSettings{}, files_));
    std::string content;
    ASSERT_EQ(files_.ReadFile(path, 100, content), SettingsFileReadStatus::Read);
    EXPECT_EQ(content, "old");

    // A FIFO at the side file's path: with a reader it would take the settings and be renamed onto
    // settings.v1; without one the open would block the UI thread.
    ASSERT_EQ(::rmdir((path + ".tmp").c_str()), 0);
    ASSERT_EQ(::mkfifo((path + ".tmp").c_str(), 0600), 0);
    // Opened non-blocking so that this open does not itself wait for a writer; with a reader
    // present, a writer's open of the FIFO could succeed.
    const int reader = ::open((path + ".tmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(WriteSettings(path, ApplicationSettings{}, files_));
    ::close(reader);
    ASSERT_EQ(files_.ReadFile(path, 100, content), SettingsFileReadStatus::Read);
    EXPECT_EQ(content, "old");
    ::unlink((path + ".tmp").c_str());
    ASSERT_EQ(::mkfifo((path + ".tmp").c_str(), 0600), 0);
    // The same FIFO with no reader at all must fail as well, and without hanging the test.
    EXPECT_FALSE(WriteSettings(path, ApplicationSettings{}, files_));
    ASSERT_EQ(files_.ReadFile(path, 100, content), SettingsFileReadStatus::Read);
    EXPECT_EQ(content, "old");

    // A file where a folder should be.
    EXPECT_FALSE(files_.CreateFolders(path + "/below"));
    // Writing below a regular file fails in the folder step, before any side file is made.
    EXPECT_FALSE(WriteSettings(path + "/below/settings.v1", ApplicationSettings{}, files_));
}

}  // namespace
