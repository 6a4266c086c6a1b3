#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "auth/SingleInstanceLock.h"
#include "platform/linux/system/LinuxInstanceLocks.h"
#include "platform/linux/system/LinuxRuntimeFolder.h"
#include "support/EnvironmentVariable.h"
#include "support/TemporaryFolder.h"
#include "support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using vantora::platform::linux::LinuxInstanceLocks;
using vantora::test::WaitFor;
using namespace std::chrono_literals;

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Whether another open file description could lock the file now.
bool IsFree(const fs::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return free;
}

class InstanceLockTest : public ::testing::Test {
protected:
    SingleInstanceLock::Dependencies Locks(std::optional<uid_t> owner = std::nullopt) const {
        LinuxInstanceLocks::Dependencies dependencies;
        dependencies.resolveFolder = [folder = folder_.string()](std::string& out) {
            out = folder;
            return true;
        };
        dependencies.owner = owner.value_or(::geteuid());
        return {std::make_shared<LinuxInstanceLocks>(std::move(dependencies))};
    }

    // The result of Acquire in a child process, as its exit code.
    int AcquireInChild(const std::string& suffix) const {
        const pid_t child = ::fork();
        if (child == 0) {
            SingleInstanceLock lock(suffix, Locks());
            ::_exit(static_cast<int>(lock.Acquire()));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Name(const std::string& stem) const {
        return "VantoraTicker." + stem + ".v1." + std::to_string(::geteuid()) + ".test.lock";
    }

    vantora::testing::TemporaryFolder temporary_;
    fs::path folder_ = temporary_.Path() / "vantora-ticker";
};

TEST_F(InstanceLockTest, OnlyOneHolderUntilReleased) {
    SingleInstanceLock first("test", Locks());
    ASSERT_EQ(first.Acquire(), InstanceLockResult::Acquired);
    EXPECT_EQ(Names(folder_), (std::set<std::string>{Name("Running"), Name("Application"), Name("Authorization")}));
    EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);
    EXPECT_EQ(first.Acquire(), InstanceLockResult::Acquired);  // already held: nothing new

    SingleInstanceLock second("test", Locks());
    EXPECT_EQ(second.Acquire(), InstanceLockResult::AnotherInstanceRuns);
    EXPECT_EQ(AcquireInChild("test"), static_cast<int>(InstanceLockResult::AnotherInstanceRuns));
    SingleInstanceLock independent("other", Locks());
    EXPECT_EQ(independent.Acquire(), InstanceLockResult::Acquired);

    first.Release();
    EXPECT_EQ(AcquireInChild("test"), static_cast<int>(InstanceLockResult::Acquired));
    EXPECT_EQ(second.Acquire(), InstanceLockResult::Acquired);
    EXPECT_FALSE(IsFree(folder_ / Name("Application")));
    second.Release();
    first.Release();  // a second release is harmless
    EXPECT_TRUE(IsFree(folder_ / Name("Application")));
    EXPECT_TRUE(IsFree(folder_ / Name("Authorization")));
}

// An instance that has begun quitting still holds its locks while it finishes; a start waits for it
// and then runs, where a start beside a running instance gives way at once.
TEST_F(InstanceLockTest, AStartWaitsForAnInstanceThatIsQuitting) {
    SingleInstanceLock first("test", Locks());
    ASSERT_EQ(first.Acquire(), InstanceLockResult::Acquired);
    first.Quitting();
    auto briefly = Locks();
    briefly.quitWait = 100ms;
    SingleInstanceLock impatient("test", briefly);
    EXPECT_EQ(impatient.Acquire(), InstanceLockResult::AnotherInstanceStillQuitting);
    EXPECT_TRUE(IsFree(folder_ / Name("Running")));

    // Another start, on a thread: flock locks belong to open files, so it meets this one's locks as
    // another process would (a forked child would inherit them instead).
    auto patient = Locks();
    patient.quitWait = 60s;
    SingleInstanceLock waiting("test", patient);
    std::atomic<bool> done = false;
    InstanceLockResult result = InstanceLockResult::Failed;
    std::thread start([&] {
        result = waiting.Acquire();
        done = true;
    });
    // It holds the running lock while it waits: a third start gives way to it.
    ASSERT_TRUE(WaitFor([&] { return !IsFree(folder_ / Name("Running")); }));
    EXPECT_FALSE(done) << "the start did not wait";
    SingleInstanceLock third("test", Locks());
    EXPECT_EQ(third.Acquire(), InstanceLockResult::AnotherInstanceRuns);
    first.Release();
    start.join();
    EXPECT_EQ(result, InstanceLockResult::Acquired);
}

TEST_F(InstanceLockTest, AHeldAuthorizationLockLeavesNothingHeld) {
    fs::create_directory(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    const int holder = ::open((folder_ / Name("Authorization")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    SingleInstanceLock lock("test", Locks());
    EXPECT_EQ(lock.Acquire(), InstanceLockResult::AnotherInstanceRuns);
    EXPECT_TRUE(IsFree(folder_ / Name("Application")));
    ::close(holder);
    EXPECT_EQ(lock.Acquire(), InstanceLockResult::Acquired);
}

TEST_F(InstanceLockTest, UnsafeFoldersAndLockFilesAreRefused) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> arrange;
        bool foreignOwner;
    };
    const fs::path elsewhere = temporary_.Path() / "elsewhere";
    const Case cases[] = {
        {"folder owned by someone else", [](const fs::path& folder) { fs::create_directory(folder); }, true},
        {"group may enter",
         [](const fs::path& folder) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec);
         },
         false},
        {"others may read",
         [](const fs::path& folder) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read);
         },
         false},
        {"folder is a symbolic link",
         [&](const fs::path& folder) {
             fs::create_directory(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, folder);
         },
         false},
        {"folder is a file", [](const fs::path& folder) { std::ofstream(folder) << "x"; }, false},
        {"lock file is a symbolic link",
         [&](const fs::path& folder) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all);
             std::ofstream(elsewhere / "target") << "x";
             fs::create_symlink(elsewhere / "target", folder / ("VantoraTicker.Application.v1." +
                                                                std::to_string(::geteuid()) + ".test.lock"));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(elsewhere);
        c.arrange(folder_);
        SingleInstanceLock lock("test", Locks(c.foreignOwner ? std::optional<uid_t>(::geteuid() + 1) : std::nullopt));
        EXPECT_EQ(lock.Acquire(), InstanceLockResult::Failed);
        fs::remove_all(folder_);
        fs::remove_all(elsewhere);
    }
}

TEST_F(InstanceLockTest, SuffixRules) {
    struct Case {
        std::string suffix;
        InstanceLockResult result;
    };
    const Case cases[] = {
        {"", InstanceLockResult::Acquired},       {std::string(64, 'a'), InstanceLockResult::Acquired},
        {"A-z_09", InstanceLockResult::Acquired}, {std::string(65, 'a'), InstanceLockResult::Failed},
        {"a.b", InstanceLockResult::Failed},      {"a b", InstanceLockResult::Failed},
        {"a/b", InstanceLockResult::Failed},      {"..", InstanceLockResult::Failed},
    };
    for (const auto& c : cases) {
        SingleInstanceLock lock(c.suffix, Locks());
        EXPECT_EQ(lock.Acquire(), c.result) << c.suffix;
    }
    EXPECT_EQ(Names(folder_).count("VantoraTicker.Application.v1." + std::to_string(::geteuid()) + ".lock"), 1u);
}

// One folder per uid whatever the environment says, so a start from the desktop and one from a
// shell without XDG_RUNTIME_DIR meet at the same lock.
TEST(LinuxRuntimeFolderTest, OneFolderPerUidWhateverTheEnvironment) {
    using vantora::platform::linux::RuntimeFolderBases;
    using vantora::platform::linux::RuntimeFolderFor;
    vantora::testing::TemporaryFolder temporary;
    const RuntimeFolderBases bases{(temporary.Path() / "run-user").string(), (temporary.Path() / "tmp").string()};
    fs::create_directories(bases.temporary);
    const uid_t uid = ::geteuid();
    const std::string id = std::to_string(uid);
    const std::string fallback = bases.temporary + "/vantora-ticker-" + id;
    const std::string userFolder = bases.userRuntime + "/" + id;

    // No /run/user/<uid>: the /tmp folder.
    EXPECT_EQ(RuntimeFolderFor(uid, bases), fallback);
    // A folder of someone else, or one others can write to, is not the user's.
    EXPECT_EQ(RuntimeFolderFor(uid + 1, bases), bases.temporary + "/vantora-ticker-" + std::to_string(uid + 1));
    fs::create_directories(userFolder);
    fs::permissions(userFolder, fs::perms::owner_all | fs::perms::others_write, fs::perm_options::replace);
    EXPECT_EQ(RuntimeFolderFor(uid, bases), fallback);
    fs::permissions(userFolder, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(RuntimeFolderFor(uid, bases), userFolder + "/vantora-ticker");

    // Two starts of the uid, one with XDG_RUNTIME_DIR and one without, hold one lock between them.
    // Two starts of the uid meet at one lock in that folder.
    LinuxInstanceLocks::Dependencies dependencies;
    dependencies.resolveFolder = [bases, uid](std::string& out) {
        out = RuntimeFolderFor(uid, bases);
        return true;
    };
    dependencies.owner = uid;
    SingleInstanceLock desktop("", {std::make_shared<LinuxInstanceLocks>(dependencies)});
    ASSERT_EQ(desktop.Acquire(), InstanceLockResult::Acquired);
    SingleInstanceLock shell("", {std::make_shared<LinuxInstanceLocks>(dependencies)});
    EXPECT_EQ(shell.Acquire(), InstanceLockResult::AnotherInstanceRuns);

    // The program's own resolution: a start with XDG_RUNTIME_DIR and one without find one folder.
    vantora::testing::EnvironmentVariable runtime("XDG_RUNTIME_DIR", nullptr);
    // The program's own resolution ignores the variable as well.
    std::string withVariable;
    std::string withoutVariable;
    runtime.Set("/somewhere/else");
    ASSERT_TRUE(vantora::platform::linux::ResolveRuntimeFolder(withVariable));
    runtime.Set(nullptr);
    ASSERT_TRUE(vantora::platform::linux::ResolveRuntimeFolder(withoutVariable));
    EXPECT_EQ(withVariable, withoutVariable);
}

}  // namespace
