/*
 * Checks the diagnostic logger through a fake clock and a scripted file writer. Each fixture test
 * builds a logger over a folder under a temporary directory and drives it with EnableLogging,
 * Write and DisableLogging while moving the clock. It then reads the written lines back from disk.
 * The fixture holds the clock and the script as shared pointers, so a test can change the time or
 * arm a failure after the logger exists. Other cases cover clearing same-day files on opening,
 * rolling over at midnight, failures that switch logging off, and deriving the folder from
 * XDG_STATE_HOME and HOME.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "platform/linux/system/LinuxLogFolder.h"
#include "platform/linux/system/LoggerTestSupport.h"
#include "support/EnvironmentVariable.h"
#include "support/TemporaryFolder.h"

namespace vantora::platform::linux {
namespace {

namespace fs = std::filesystem;
using diagnostics::DiagnosticEntry;
using diagnostics::DiagnosticLevel;
using diagnostics::LocalDateTime;
using testing::FakeLocalClock;
using testing::ReadLines;
using testing::ScriptedLogFileWriter;

// With 123 milliseconds, the enabling line's stamp ends in .123, while the file name keeps only
// whole seconds, as MorningFile shows.
constexpr LocalDateTime Morning{2026, 3, 9, 7, 5, 59, 123};
const std::string MorningFile = "VantoraTicker_2026-03-09_07-05-59.log";

// Builds the line the logger writes for its own enabled and disabled events, which carry no feed
// or symbol fields.
std::string LoggingLine(std::string_view time, std::string_view message) {
    return std::string(time) + " level=INFO component=\"application\" stage=\"logging\" message=\"" +
           std::string(message) + "\"";
}

// lstat reads a symlink's own mode rather than its target's, and the 07777 mask keeps only
// permission and special bits, so 0700 and 0600 compare directly.
unsigned Mode(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Collects bare file names into a sorted set, so comparisons ignore the order of directory
// iteration.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Creates or truncates the file and leaves one line in it.
void Touch(const fs::path& path) {
    std::ofstream(path) << "old\n";
}

class DiagnosticLoggerTest : public ::testing::Test {
protected:
    // The logs folder sits three levels below the temporary root, so enabling has to create the
    // whole chain; the first test then checks the mode of its parent too.
    DiagnosticLoggerTest()
        : folder_(temporary_.Path() / "state" / "Vantora" / "logs"),
          clock_(std::make_shared<FakeLocalClock>(Morning)),
          script_(std::make_shared<ScriptedLogFileWriter::Script>()) {}

    // Each call builds a fresh logger over the same clock, folder and script, so changes to them
    // carry across loggers.
    std::unique_ptr<DiagnosticLogger> Logger() { return testing::MakeLogger(clock_, folder_.string(), script_); }

    std::vector<std::string> Lines(const std::string& name) const { return ReadLines((folder_ / name).string()); }

    testing::TemporaryFolder temporary_;
    fs::path folder_;
    std::shared_ptr<FakeLocalClock> clock_;
    std::shared_ptr<ScriptedLogFileWriter::Script> script_;
};

TEST_F(DiagnosticLoggerTest, LogsBetweenEnablingAndDisablingIntoAPrivateFile) {
    auto logger = Logger();
    // Written before enabling, so it must reach no file.
    logger->Write({DiagnosticLevel::Info, "application", "ignored", "", "", "logging is off"});
    EXPECT_EQ(logger->CurrentFileName(), "");

    std::string error;
    ASSERT_TRUE(logger->EnableLogging(error)) << error;
    EXPECT_EQ(logger->CurrentFileName(), MorningFile);
    ASSERT_TRUE(logger->EnableLogging(error));  // already on: same file, no second line
    // Enabling created the folder, its parent and the file, each readable only by the owner.
    EXPECT_EQ(Mode(folder_), 0700u);
    EXPECT_EQ(Mode(folder_.parent_path()), 0700u);
    EXPECT_EQ(Mode(folder_ / MorningFile), 0600u);

    // The warning and the disabled line share this 07:06:00.005 stamp, but they stay in the file
    // named at 07:05:59.
    clock_->Set({2026, 3, 9, 7, 6, 0, 5});
    logger->Write({DiagnosticLevel::Warning, "alpaca", "stream", "iex", "AAPL", "gap"});
    logger->DisableLogging();
    EXPECT_EQ(logger->CurrentFileName(), "");
    logger->Write({DiagnosticLevel::Info, "application", "ignored", "", "", "logging is off again"});

    // Empty feed, symbol and message fields are left out of a line, and exactly three lines prove
    // that writes outside the enabled span were dropped.
    EXPECT_EQ(Lines(MorningFile),
              (std::vector<std::string>{
                  LoggingLine("2026-03-09 07:05:59.123", "enabled"),
                  "2026-03-09 07:06:00.005 level=WARNING component=\"alpaca\" stage=\"stream\" feed=\"iex\" "
                  "symbol=\"AAPL\" message=\"gap\"",
                  LoggingLine("2026-03-09 07:06:00.005", "disabled"),
              }));
    EXPECT_EQ(logger->TakeLastError(), std::nullopt);
}

TEST_F(DiagnosticLoggerTest, OpeningRemovesOnlyThatDaysEarlierLogFiles) {
    fs::create_directories(folder_);
    const fs::path outside = temporary_.Path() / "outside.log";
    Touch(outside);
    Touch(folder_ / "VantoraTicker_2026-03-09_06-00-00.log");
    const std::set<std::string> spared = {
        "VantoraTicker_2026-03-09_06-00-00.log.bak", "VantoraTicker_2026-03-08_23-59-59.log",
        "VantoraTicker_2026-03-09_6a-00-00.log",     "VantoraTicker_2026-03-09_05-00-00.log",
        "VantoraTicker_2026-03-09_04-00-00.log",     "notes.txt",
    };
    for (const auto& name : spared)
        Touch(folder_ / name);
    // Replaced by a directory of the same name, which must not be removed.
    fs::remove(folder_ / "VantoraTicker_2026-03-09_05-00-00.log");
    fs::create_directory(folder_ / "VantoraTicker_2026-03-09_05-00-00.log");
    // Replaced by a symlink to a file outside the folder; neither the link nor its target may be
    // removed.
    fs::remove(folder_ / "VantoraTicker_2026-03-09_04-00-00.log");
    fs::create_symlink(outside, folder_ / "VantoraTicker_2026-03-09_04-00-00.log");

    auto logger = Logger();
    std::string error;
    // The first enable creates the 10-00-00 file. The second enable, five minutes later, deletes
    // it along with the 06-00-00 file, leaving 10-05-00 as that day's only log.
    clock_->Set({2026, 3, 9, 10, 0, 0, 0});
    ASSERT_TRUE(logger->EnableLogging(error)) << error;
    logger->DisableLogging();
    clock_->Set({2026, 3, 9, 10, 5, 0, 0});
    ASSERT_TRUE(logger->EnableLogging(error)) << error;

    std::set<std::string> expected = spared;
    expected.insert("VantoraTicker_2026-03-09_10-05-00.log");
    EXPECT_EQ(Names(folder_), expected);
    EXPECT_TRUE(fs::exists(outside));
}

// The first write stamped on a new day opens a file named for that write's time, 00-00-01 rather
// than midnight. Opening it clears the earlier 00-00-00 file left for that day.
TEST_F(DiagnosticLoggerTest, FirstWriteAfterMidnightStartsTheNewDaysFile) {
    fs::create_directories(folder_);
    Touch(folder_ / "VantoraTicker_2026-03-10_00-00-00.log");  // left by an earlier run of the new day
    auto logger = Logger();
    std::string error;
    clock_->Set({2026, 3, 9, 23, 59, 59, 900});
    ASSERT_TRUE(logger->EnableLogging(error)) << error;
    logger->Write({DiagnosticLevel::Info, "ibkr", "before", "", "", ""});
    clock_->Set({2026, 3, 10, 0, 0, 1, 5});
    logger->Write({DiagnosticLevel::Info, "ibkr", "after", "", "", ""});
    EXPECT_EQ(logger->CurrentFileName(), "VantoraTicker_2026-03-10_00-00-01.log");

    // Moving a whole day further makes the disabled line open a third file of its own.
    clock_->Set({2026, 3, 11, 8, 0, 0, 0});
    logger->DisableLogging();  // the closing line goes to the day it is written on

    EXPECT_EQ(Lines("VantoraTicker_2026-03-09_23-59-59.log"),
              (std::vector<std::string>{LoggingLine("2026-03-09 23:59:59.900", "enabled"),
                                        "2026-03-09 23:59:59.900 level=INFO component=\"ibkr\" stage=\"before\""}));
    EXPECT_EQ(Lines("VantoraTicker_2026-03-10_00-00-01.log"),
              (std::vector<std::string>{"2026-03-10 00:00:01.005 level=INFO component=\"ibkr\" stage=\"after\""}));
    EXPECT_EQ(Lines("VantoraTicker_2026-03-11_08-00-00.log"),
              (std::vector<std::string>{LoggingLine("2026-03-11 08:00:00.000", "disabled")}));
    // Three files means the leftover 00-00-00 file was removed when the new day's file opened.
    EXPECT_EQ(Names(folder_).size(), 3u);
    EXPECT_EQ(logger->TakeLastError(), std::nullopt);
}

// Each case arms one failure. The write that hits it is lost, logging turns off, TakeLastError
// hands out the text once, and a later enable starts cleanly.
TEST_F(DiagnosticLoggerTest, AFailedWriteSwitchesLoggingOffAndIsReportedOnce) {
    struct Case {
        std::string name;
        int failOpenNumber;
        int failWriteNumber;
        LocalDateTime writeTime;
        std::string error;
    };
    // The enabled line is write 1, so failing write 2 hits the entry. The first case fails the
    // first entry; the second case fails open 2, the new day's file. A millisecond value of 1000
    // cannot be formatted.
    const Case cases[] = {
        {"line write", 0, 2, Morning, "Writing the diagnostic log failed"},
        {"new day's file", 2, 0, {2026, 3, 10, 0, 0, 0, 0}, "The diagnostic log file could not be created"},
        {"unformattable time",
         0,
         0,
         {2026, 3, 9, 7, 5, 59, 1000},
         "The diagnostic log timestamp could not be formatted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *script_ = {c.failOpenNumber, c.failWriteNumber, 0, 0};
        clock_->Set(Morning);
        auto logger = Logger();
        std::string error;
        ASSERT_TRUE(logger->EnableLogging(error)) << error;
        clock_->Set(c.writeTime);
        logger->Write({DiagnosticLevel::Error, "schwab", "lost", "", "", "this entry is lost"});
        EXPECT_EQ(logger->CurrentFileName(), "");
        EXPECT_EQ(logger->TakeLastError(), c.error);
        EXPECT_EQ(logger->TakeLastError(), std::nullopt);

        // The script's write count shows whether the logger touched the writer at all while off.
        const int writes = script_->writes;
        logger->Write({DiagnosticLevel::Info, "schwab", "later", "", "", ""});
        EXPECT_EQ(script_->writes, writes) << "nothing is written until logging is enabled again";
        EXPECT_EQ(logger->TakeLastError(), std::nullopt);

        // Re-enabling at the Morning time reopens MorningFile, and only one enabled line remains,
        // so the first session's content under that name is gone.
        clock_->Set(Morning);
        ASSERT_TRUE(logger->EnableLogging(error)) << error;
        EXPECT_EQ(Lines(MorningFile), std::vector<std::string>{LoggingLine("2026-03-09 07:05:59.123", "enabled")});
        // The logger is destroyed before the folder goes, so the next case starts with no folder
        // at all.
        logger.reset();
        fs::remove_all(folder_);
    }
}

// Each case breaks one step of enabling. The text goes only to the out-parameter, TakeLastError
// stays empty, and later writes reach no writer.
TEST_F(DiagnosticLoggerTest, FailedEnablingReportsItsTextOnlyToTheCaller) {
    struct Case {
        std::string name;
        std::function<void(DiagnosticLogger::Dependencies&)> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"folder unknown", [](auto& d) { d.resolveLogFolder = [](std::string&) { return false; }; },
         "The local state directory could not be resolved"},
        {"folder blocked by a file",
         [this](auto& d) {
             // A regular file where a folder component must go makes creating the log folder fail.
             Touch(temporary_.Path() / "blocker");
             d.resolveLogFolder = [folder = (temporary_.Path() / "blocker" / "logs").string()](std::string& out) {
                 out = folder;
                 return true;
             };
         },
         "The diagnostic log folder could not be created"},
        {"file not created", [this](auto&) { script_->failOpenNumber = 1; },
         "The diagnostic log file could not be created"},
        {"first line not written", [this](auto&) { script_->failWriteNumber = 1; },
         "Writing the diagnostic log failed"},
        {"time not formatted",
         [this](auto&) {
             // A five-digit year cannot be formatted into the timestamp.
             clock_->Set({10000, 1, 1, 0, 0, 0, 0});
         },
         "The diagnostic log timestamp could not be formatted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *script_ = {};
        clock_->Set(Morning);
        DiagnosticLogger::Dependencies dependencies;
        dependencies.clock = clock_;
        dependencies.file = std::make_unique<ScriptedLogFileWriter>(script_);
        dependencies.resolveLogFolder = [folder = folder_.string()](std::string& out) {
            out = folder;
            return true;
        };
        // The case's change overrides the defaults before the logger takes ownership of the
        // dependencies.
        c.arrange(dependencies);
        DiagnosticLogger logger(std::move(dependencies));
        std::string error;
        EXPECT_FALSE(logger.EnableLogging(error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(logger.CurrentFileName(), "");
        EXPECT_EQ(logger.TakeLastError(), std::nullopt);
        const int writes = script_->writes;
        logger.Write({DiagnosticLevel::Info, "application", "after_failure", "", "", ""});
        EXPECT_EQ(script_->writes, writes);
    }
}

// An absolute XDG_STATE_HOME is used with a trailing slash dropped; a relative or unset one falls
// back to HOME/.local/state.
TEST(LinuxLogFolderTest, FolderFollowsTheStateHome) {
    struct Case {
        const char* stateHome;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"/data/state", "/home/ann", "/data/state/Vantora/VantoraTicker/logs"},
        {"/data/state/", "/home/ann", "/data/state/Vantora/VantoraTicker/logs"},
        {"relative/state", "/home/ann", "/home/ann/.local/state/Vantora/VantoraTicker/logs"},
        {nullptr, "/home/ann", "/home/ann/.local/state/Vantora/VantoraTicker/logs"},
    };
    testing::EnvironmentVariable stateHome("XDG_STATE_HOME", nullptr);
    testing::EnvironmentVariable home("HOME", nullptr);
    for (const auto& c : cases) {
        stateHome.Set(c.stateHome);
        home.Set(c.home);
        std::string folder;
        EXPECT_TRUE(ResolveLinuxLogFolder(folder));
        EXPECT_EQ(folder, c.expected);
    }
}

}  // namespace
}  // namespace vantora::platform::linux
