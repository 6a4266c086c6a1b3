#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/keyring/KeyringCallBound.h"
#include "platform/linux/keyring/LinuxSecretStore.h"
#include "support/FakeSecretService.h"
#include "support/PrivateSessionBus.h"
#include "support/TemporaryFolder.h"
#include "support/TestProgramChild.h"

namespace {

namespace broker = vantora::broker;
using vantora::platform::linux::KeyringCallBound;
using vantora::platform::linux::LinuxSecretStore;
using vantora::test::FakeSecretService;
using namespace std::chrono_literals;

constexpr const char* ChildMarker = "VANTORA_SCRIPTED_KEYRING_CHILD";
constexpr std::string_view Target = "VantoraTicker/Tests/Scripted";

broker::StoredCredential Credential() {
    broker::StoredCredential credential;
    credential.userName.assign("user");
    credential.comment = "comment";
    credential.secret.assign("secret");
    return credential;
}

TEST(KeyringCallBound, APromptGivesTheUserItsOwnTime) {
    const LinuxSecretStore::Dependencies defaults = LinuxSecretStore::DefaultDependencies();
    const KeyringCallBound::Clock::time_point start{};
    struct Case {
        const char* name;
        std::chrono::milliseconds promptOpened;
        std::chrono::milliseconds promptClosed;
        std::chrono::milliseconds expiresAfter;
    };
    constexpr auto None = std::chrono::milliseconds::max();
    for (const Case& item : {
             Case{"no prompt", None, None, 10s},
             Case{"a prompt is open", 4s, None, 4s + 120s},
             Case{"a prompt open past the plain bound", 9s, None, 9s + 120s},
             Case{"a prompt answered", 4s, 70s, 80s},
             Case{"a prompt answered at once", 4s, 4s, 14s},
         }) {
        KeyringCallBound bound(start, defaults.timeout, defaults.promptTimeout);
        if (item.promptOpened != None) {
            bound.PromptOpened(start + item.promptOpened);
        }
        if (item.promptClosed != None) {
            bound.PromptClosed(start + item.promptClosed);
        }
        EXPECT_EQ(bound.ExpiresAt() - start, item.expiresAfter) << item.name;
    }
}

TEST(KeyringCallBound, AQuitWithdrawsAnOpenPromptAndBoundsTheRestOfTheCall) {
    const KeyringCallBound::Clock::time_point start{};
    constexpr auto None = std::chrono::milliseconds::max();
    struct Case {
        const char* name;
        std::chrono::milliseconds promptOpened;
        std::chrono::milliseconds promptClosed;
        std::chrono::milliseconds expiresAfter;  // with a quit at 5 s that must end the call by 7 s
    };
    for (const Case& item : {
             Case{"no prompt", None, None, 7s},
             Case{"a prompt open at the quit", 4s, None, 5s},
             Case{"a prompt answered before the quit", 1s, 4s, 7s},
         }) {
        KeyringCallBound bound(start, 10s, 120s);
        if (item.promptOpened != None) {
            bound.PromptOpened(start + item.promptOpened);
        }
        if (item.promptClosed != None) {
            bound.PromptClosed(start + item.promptClosed);
        }
        bound.Quit(start + 5s, start + 7s);
        EXPECT_EQ(bound.ExpiresAt() - start, item.expiresAfter) << item.name;
    }
    // After the quit nobody answers a prompt: one that opens then is withdrawn at once, and the call
    // never outlives the quit's bound, whatever a prompt does.
    KeyringCallBound bound(start, 10s, 120s);
    bound.Quit(start + 1s, start + 3s);
    bound.PromptOpened(start + 2s);
    EXPECT_EQ(bound.ExpiresAt() - start, 2s);
    bound.PromptClosed(start + 2s);
    EXPECT_EQ(bound.ExpiresAt() - start, 3s);
    KeyringCallBound late(start, 1s, 120s);
    late.Quit(start, start + 3s);
    EXPECT_EQ(late.ExpiresAt() - start, 1s) << "a quit never lengthens a call";
}

// The tests below run in a child process whose private session bus has only the scripted service.

TEST(ScriptedSecretServiceChild, AnAnsweredPromptOutlastsThePlainBound) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    FakeSecretService service(FakeSecretService::SaveAnswer::Prompt, 6s);
    ASSERT_TRUE(service.Serving());
    LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 3s, .promptTimeout = 60s});
    std::string error;
    EXPECT_TRUE(store.Write(Target, Credential(), error)) << error;
    EXPECT_EQ(service.Saves(), 1);
    EXPECT_EQ(service.Dismissals(), 0);
}

TEST(ScriptedSecretServiceChild, AnUnansweredPromptIsWithdrawnAtItsBound) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    FakeSecretService service(FakeSecretService::SaveAnswer::Prompt);
    ASSERT_TRUE(service.Serving());
    LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 3s, .promptTimeout = 6s});
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.Write(Target, Credential(), error));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, "The Secret Service save did not finish in time (is the keyring locked?)");
    EXPECT_GE(took, 6s);
    EXPECT_LT(took, 30s);
    EXPECT_EQ(service.Dismissals(), 1);
}

TEST(ScriptedSecretServiceChild, AKeyringThatKeepsEndingIsAskedOnceMoreOnly) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    FakeSecretService service(FakeSecretService::SaveAnswer::EndDaemon);
    ASSERT_TRUE(service.Serving());
    LinuxSecretStore store;
    std::string error;
    EXPECT_FALSE(store.Write(Target, Credential(), error));
    EXPECT_EQ(error, "The Secret Service save failed: The session wrapping the secret does not exist");
    EXPECT_EQ(service.Saves(), 2);
}

// What a real keyring's unlock prompt would ask the user; the locked-keyring suite runs the real daemon,
// which has no prompter there (and so shows the dismissed prompt of a keyring read from disk locked).
TEST(ScriptedSecretServiceChild, AnItemInALockedKeyringIsReadOnceItsUnlockPromptIsAnswered) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    broker::sensitive::SensitiveString bytes;
    ASSERT_TRUE(vantora::platform::linux::EncodeStoredCredential(Credential(), bytes));
    using Answer = FakeSecretService::SaveAnswer;
    using Reply = FakeSecretService::PromptReply;
    struct Case {
        const char* name;
        Answer keyring;
        Reply reply;
    };
    for (const Case& c : {
             Case{"locked in the session, answered", Answer::LockedItem, Reply::Continue},
             Case{"locked in the session, dismissed", Answer::LockedItem, Reply::Dismiss},
             Case{"read from disk locked, answered", Answer::LockedItemOfAKeyringReadFromDisk, Reply::Continue},
         }) {
        const bool answered = c.reply == Reply::Continue;
        SCOPED_TRACE(c.name);
        // The user takes longer than a plain call may: the prompt's own bound applies.
        FakeSecretService service(c.keyring, 4s, c.reply, std::string(bytes.view()));
        ASSERT_TRUE(service.Serving());
        LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 3s, .promptTimeout = 60s});
        broker::StoredCredential read;
        std::string error;
        if (answered) {
            ASSERT_EQ(store.Read(Target, read, error), broker::CredentialReadStatus::Found) << error;
            EXPECT_EQ(read.userName.view(), "user");
            EXPECT_EQ(read.secret.view(), "secret");
        } else {
            EXPECT_EQ(store.Read(Target, read, error), broker::CredentialReadStatus::Failed);
            EXPECT_EQ(error.rfind("The keyring is locked", 0), 0u) << error;
        }
    }
}

// A quit reaches the store's calls wherever they stand: an open prompt is dismissed at once, a call the
// keyring holds ends at the quit's bound, and a call asked for after the quit gets no longer. None of
// them waits for the call's own bounds (a minute here), which the service would have let run out.
TEST(ScriptedSecretServiceChild, AQuitWithdrawsAnOpenPromptAndCutsEveryCallAtItsBound) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    struct Case {
        const char* name;
        FakeSecretService::SaveAnswer answer;
        bool quitFirst;
        int dismissals;
    };
    for (const Case& item : {
             Case{"a prompt open at the quit", FakeSecretService::SaveAnswer::Prompt, false, 1},
             Case{"a save the keyring holds at the quit", FakeSecretService::SaveAnswer::Hold, false, 0},
             Case{"a save asked for after the quit", FakeSecretService::SaveAnswer::Prompt, true, 1},
         }) {
        SCOPED_TRACE(item.name);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> said;
        FakeSecretService service(item.answer, std::nullopt, FakeSecretService::PromptReply::Continue, {},
                                  [&](const char* what) {
                                      std::lock_guard lock(mutex);
                                      said.emplace_back(what);
                                      changed.notify_all();
                                  });
        ASSERT_TRUE(service.Serving());
        LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 60s, .promptTimeout = 60s});
        if (item.quitFirst) {
            store.Quitting(2s);
        }
        std::string error;
        bool stored = true;
        std::thread call([&] { stored = store.Write(Target, Credential(), error); });
        {
            std::unique_lock lock(mutex);
            const std::string awaited = item.answer == FakeSecretService::SaveAnswer::Prompt ? "prompt" : "save";
            changed.wait(lock, [&] { return std::find(said.begin(), said.end(), awaited) != said.end(); });
        }
        store.Quitting(2s);
        call.join();
        EXPECT_FALSE(stored);
        EXPECT_EQ(error, "The Secret Service save was cut off as the program quit");
        EXPECT_EQ(service.Dismissals(), item.dismissals);
    }
}

TEST(ScriptedSecretService, RunsOnAPrivateBus) {
    if (std::getenv(ChildMarker) != nullptr) {
        GTEST_SKIP();
    }
    vantora::testing::TemporaryFolder folder;
    const auto config = vantora::test::WritePrivateSessionBusConfig(folder.Path());
    EXPECT_EQ(vantora::test::RunTestProgramAgain("ScriptedSecretServiceChild.*", {std::string(ChildMarker) + "=1"},
                                                 {"dbus-run-session", "--config-file=" + config.string(), "--"}),
              0);
}

}  // namespace
