// A real gnome-keyring whose login keyring is locked, with its real prompter on the suite's own display:
// whatever the store does with the unlock prompt it cannot wait for, the user's daemon lives on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "platform/linux/keyring/LinuxSecretStore.h"
#include "support/GnomeKeyringDaemon.h"
#include "support/PrivateSessionBus.h"
#include "support/TemporaryFolder.h"
#include "support/UnlockCount.h"
#include "support/X11WindowTitles.h"

namespace {

namespace broker = vantora::broker;
using vantora::platform::linux::LinuxSecretStore;
using vantora::test::GnomeKeyringDaemon;
using namespace std::chrono_literals;

constexpr const char* ChildMarker = "VANTORA_REAL_KEYRING_PROMPT_CHILD";
constexpr const char* Prompter = "/usr/libexec/gcr-prompter";
constexpr std::string_view Target = "VantoraTicker/Tests/RealPrompt";
constexpr const char* PromptTitle = "Unlock Login Keyring";

// Polled gently: each look opens a connection to the display.
bool ShownWithin(bool shown, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (vantora::test::WindowTitledShown(PromptTitle) != shown) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

broker::StoredCredential Credential() {
    broker::StoredCredential credential;
    credential.userName.assign("user");
    credential.secret.assign("secret");
    return credential;
}

// Saves the credential at Target into the login keyring in folder, through a daemon of its own that ends
// here, with the keyring's files written.
void WriteCredentialThroughADaemonOfItsOwn(const std::filesystem::path& folder) {
    GnomeKeyringDaemon daemon(folder);
    ASSERT_TRUE(daemon.Start());
    LinuxSecretStore store;
    std::string error;
    ASSERT_TRUE(store.Write(Target, Credential(), error)) << error;
}

// Each case starts a daemon of its own on the same keyring files, read from disk locked as an auto-login
// session starts it, so every prompt is the first the daemon shows. Seen: the daemon aborted at each of
// these (an assertion in its unlock queue when the unlock prompt it showed was dismissed), so the user's
// keyring was gone for the whole session.
TEST(RealKeyringPromptChild, TheDaemonOutlivesEveryPromptTheStoreCannotWaitFor) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of RealKeyringPrompt.RunsAgainstARealDaemonAndPrompter";
    }
    vantora::testing::TemporaryFolder folder;
    ASSERT_NO_FATAL_FAILURE(WriteCredentialThroughADaemonOfItsOwn(folder.Path()));
    struct Case {
        const char* name;
        bool deleting;  // a sign-out's deletion, else the start's read
        bool quit;      // the program quits while the prompt shows, else the prompt runs out
        const char* error;
    };
    for (const Case& c : {
             Case{"a quit during the start's prompt", false, true,
                  "The Secret Service lookup was cut off as the program quit"},
             Case{"the start's prompt runs out", false, false,
                  "The Secret Service lookup did not finish in time (is the keyring locked?)"},
             Case{"a quit during a sign-out's prompt", true, true,
                  "The Secret Service delete was cut off as the program quit"},
             Case{"a sign-out's prompt runs out", true, false,
                  "The Secret Service delete did not finish in time (is the keyring locked?)"},
         }) {
        SCOPED_TRACE(c.name);
        // The prompt a daemon of an earlier case left goes with it.
        ASSERT_TRUE(ShownWithin(false, 60s));
        GnomeKeyringDaemon daemon(folder.Path());
        ASSERT_TRUE(daemon.Start(GnomeKeyringDaemon::Login::Locked));
        const pid_t before = vantora::test::SecretServicePid();
        ASSERT_EQ(before, daemon.Pid());
        // Quits come long before the prompt's own bound; a prompt that runs out does so once shown.
        LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 30s, .promptTimeout = c.quit ? 120s : 4s});
        std::string error;
        bool answered = true;
        std::thread call([&] {
            broker::StoredCredential read;
            answered = c.deleting ? store.Delete(Target, error)
                                  : store.Read(Target, read, error) != broker::CredentialReadStatus::Failed;
        });
        const bool shown = ShownWithin(true, 60s);
        if (c.quit) {
            store.Quitting(2s);
        }
        call.join();
        EXPECT_TRUE(shown);
        EXPECT_FALSE(answered);
        EXPECT_EQ(error, c.error);
        // The daemon lives, still serves the session, and still answers a call that needs no prompt.
        EXPECT_TRUE(daemon.Running());
        EXPECT_EQ(vantora::test::SecretServicePid(), before);
        broker::StoredCredential none;
        EXPECT_EQ(store.Read("VantoraTicker/Tests/NeverSaved", none, error), broker::CredentialReadStatus::NotFound)
            << error;
        std::printf("%s: keyring daemon %d before, %d after\n", c.name, static_cast<int>(before),
                    static_cast<int>(daemon.Running() ? vantora::test::SecretServicePid() : -1));
    }
}

// The read gave up while the prompt it left still asks; the user then types the password. Seen: nothing
// told the program, so the saved keys stayed unread until a restart. The watch hears the keyring being
// opened (gnome-keyring says so only through CollectionChanged) and the next read finds the keys.
TEST(RealKeyringPromptChild, APromptAnsweredAfterTheReadRanOutIsHeardAndTheKeysAreRead) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of RealKeyringPrompt.RunsAgainstARealDaemonAndPrompter";
    }
    vantora::testing::TemporaryFolder folder;
    ASSERT_NO_FATAL_FAILURE(WriteCredentialThroughADaemonOfItsOwn(folder.Path()));
    ASSERT_TRUE(ShownWithin(false, 60s));
    GnomeKeyringDaemon daemon(folder.Path());
    ASSERT_TRUE(daemon.Start(GnomeKeyringDaemon::Login::Locked));
    const pid_t before = vantora::test::SecretServicePid();
    LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 30s, .promptTimeout = 4s});
    std::string error;
    broker::StoredCredential read;
    ASSERT_EQ(store.Read(Target, read, error), broker::CredentialReadStatus::Failed);
    EXPECT_EQ(error, "The Secret Service lookup did not finish in time (is the keyring locked?)");
    ASSERT_TRUE(ShownWithin(true, 10s));

    vantora::test::UnlockCount unlocks;
    auto watch = store.WatchUnlock(unlocks.Listener());
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(vantora::test::AnswerUnlockPrompt(GnomeKeyringDaemon::LoginPassword));
    EXPECT_TRUE(unlocks.WaitFor(1, 60s)) << "the unlock was never heard";
    EXPECT_EQ(store.Read(Target, read, error), broker::CredentialReadStatus::Found) << error;
    EXPECT_EQ(read.secret.view(), "secret");
    watch.reset();
    EXPECT_TRUE(daemon.Running());
    EXPECT_EQ(vantora::test::SecretServicePid(), before);
    std::printf("a prompt answered after the read ran out: keyring daemon %d before, %d after\n",
                static_cast<int>(before), static_cast<int>(daemon.Running() ? vantora::test::SecretServicePid() : -1));
}

TEST(RealKeyringPrompt, RunsAgainstARealDaemonAndPrompter) {
    if (std::getenv(ChildMarker) != nullptr) {
        GTEST_SKIP();
    }
    const char* display = std::getenv("DISPLAY");
    if (std::getenv("VANTORA_TEST_KEYRING") == nullptr || display == nullptr || !std::filesystem::exists(Prompter)) {
        GTEST_SKIP() << "needs gnome-keyring, its prompter and a display (scripts/test-env.sh)";
    }
    vantora::testing::TemporaryFolder folder;
    EXPECT_EQ(vantora::test::RunOnPrivateSessionBus("RealKeyringPromptChild.*", ChildMarker, folder.Path(),
                                                    {.environment = {std::string("DISPLAY=") + display},
                                                     .services = {{"org.gnome.keyring.SystemPrompter", Prompter}}}),
              0);
}

}  // namespace
