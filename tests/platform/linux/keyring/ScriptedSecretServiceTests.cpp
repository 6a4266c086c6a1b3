#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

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
// which has no prompter there.
TEST(ScriptedSecretServiceChild, AnItemInALockedKeyringIsReadOnceItsUnlockPromptIsAnswered) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    broker::sensitive::SensitiveString bytes;
    ASSERT_TRUE(vantora::platform::linux::EncodeStoredCredential(Credential(), bytes));
    for (const auto reply : {FakeSecretService::PromptReply::Continue, FakeSecretService::PromptReply::Dismiss}) {
        const bool answered = reply == FakeSecretService::PromptReply::Continue;
        SCOPED_TRACE(answered ? "answered" : "dismissed");
        // The user takes longer than a plain call may: the prompt's own bound applies.
        FakeSecretService service(FakeSecretService::SaveAnswer::LockedItem, 4s, reply, std::string(bytes.view()));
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
