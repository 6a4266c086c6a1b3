/*
 * Tests LinuxSecretStore and the Alpaca credential helpers built on it. The encoding test
 * round-trips a non-ASCII user name and a secret holding a NUL byte, and it rejects byte strings
 * that are cut, lengthened, retagged, empty or short. The save, load and delete test needs the
 * gnome-keyring session flagged by VANTORA_TEST_KEYRING, and it clears the Alpaca target both
 * first and last. Failure paths run in a child process: the parent runs the test program again
 * with ChildMarker set, pointing it either at a bus address that does not exist or at a private
 * session bus. The child test skips unless the marker is set, and the parent skips when it is.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "broker/alpaca/AlpacaCredentialStore.h"
#include "platform/linux/keyring/LinuxSecretStore.h"
#include "support/PrivateSessionBus.h"
#include "support/TemporaryFolder.h"
#include "support/TestProgramChild.h"

namespace {

namespace broker = vantora::broker;
using vantora::platform::linux::LinuxSecretStore;

// Environment variable that marks a child run; the value "failing" switches the child to expect a
// reachable but failing keyring.
constexpr const char* ChildMarker = "VANTORA_SECRET_STORE_CHILD";
// Kept apart from the Alpaca target so that raw Write, Read and Delete leave the Alpaca entry
// alone.
constexpr std::string_view TestTarget = "VantoraTicker/Tests/SecretStore";

TEST(SecretStoreEncoding, RoundTripsAndRefusesDamage) {
    broker::StoredCredential credential;
    credential.userName.assign("AK\xc3\xa9");
    credential.comment = "sip";
    // The explicit length of 6 keeps the embedded NUL, which checks that the secret is not handled
    // as a C string.
    credential.secret.assign(std::string("s\0cret", 6));
    broker::sensitive::SensitiveString bytes;
    ASSERT_TRUE(vantora::platform::linux::EncodeStoredCredential(credential, bytes));
    broker::StoredCredential decoded;
    ASSERT_TRUE(vantora::platform::linux::DecodeStoredCredential(bytes.view(), decoded));
    EXPECT_EQ(decoded.userName.view(), credential.userName.view());
    EXPECT_EQ(decoded.comment, "sip");
    EXPECT_EQ(decoded.secret.view(), credential.secret.view());

    const std::string whole(bytes.view());
    // In order: last byte dropped, one byte added, first four bytes replaced, empty, and only the
    // first 10 bytes.
    for (const std::string& damaged : {whole.substr(0, whole.size() - 1), whole + "x", "XTC1" + whole.substr(4),
                                       std::string(), whole.substr(0, 10)}) {
        // The size printed with a failure shows which damaged variant was accepted.
        EXPECT_FALSE(vantora::platform::linux::DecodeStoredCredential(damaged, decoded)) << damaged.size();
    }
}

TEST(LinuxSecretStore, SavesLoadsAndDeletesTheAlpacaEntry) {
    if (std::getenv("VANTORA_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "needs the D-Bus session with gnome-keyring of scripts/test-env.sh";
    }
    LinuxSecretStore store;
    std::string error;
    // Clears any leftover from an earlier run, which would otherwise turn NotSaved into Loaded.
    ASSERT_TRUE(store.Delete(broker::AlpacaCredentialTarget, error)) << error;
    broker::AlpacaCredentials loaded("KEEP", "KEEP", 0);
    EXPECT_EQ(broker::LoadAlpacaCredentials(store, loaded, error), broker::AlpacaCredentialsNotSaved) << error;

    ASSERT_TRUE(broker::SaveAlpacaCredentials(store, broker::AlpacaCredentials("AKKEY", "first", 0), error)) << error;
    // The second save replaces the first, with a 2560-byte secret and feed 1 that must come back
    // intact.
    ASSERT_TRUE(
        broker::SaveAlpacaCredentials(store, broker::AlpacaCredentials("AKKEY2", std::string(2560, 'z'), 1), error))
        << error;
    EXPECT_EQ(broker::LoadAlpacaCredentials(store, loaded, error), broker::AlpacaCredentialsLoaded) << error;
    EXPECT_EQ(loaded.keyId.view(), "AKKEY2");
    EXPECT_EQ(loaded.secretKey.view(), std::string(2560, 'z'));
    EXPECT_EQ(loaded.feed, 1);

    // Another target is a separate item.
    broker::StoredCredential other;
    other.userName.assign("u");
    other.comment = "c";
    other.secret.assign("s");
    ASSERT_TRUE(store.Write(TestTarget, other, error)) << error;
    ASSERT_TRUE(store.Delete(TestTarget, error)) << error;
    broker::StoredCredential readBack;
    EXPECT_EQ(store.Read(TestTarget, readBack, error), broker::CredentialReadStatus::NotFound);
    // Deleting the other target leaves the Alpaca entry loadable.
    EXPECT_EQ(broker::LoadAlpacaCredentials(store, loaded, error), broker::AlpacaCredentialsLoaded);

    ASSERT_TRUE(broker::DeleteAlpacaCredentials(store, error)) << error;
    EXPECT_EQ(broker::LoadAlpacaCredentials(store, loaded, error), broker::AlpacaCredentialsNotSaved);
    // Deleting an entry that is absent counts as success.
    EXPECT_TRUE(store.Delete(broker::AlpacaCredentialTarget, error)) << "deleting nothing succeeds";
    std::string reason;
    EXPECT_TRUE(store.Reachable(reason)) << reason;
}

// Runs in a child process whose session bus leads nowhere, or to a Secret Service that cannot start
// (marker "failing").
TEST(LinuxSecretStoreChild, LoadWithoutSecretService) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of WithoutSecretServiceLoadFailsClearly";
    }
    const bool failing = std::string_view(std::getenv(ChildMarker)) == "failing";
    LinuxSecretStore store;
    broker::AlpacaCredentials loaded("KEEP", "KEEP", 0);
    std::string error;
    EXPECT_EQ(broker::LoadAlpacaCredentials(store, loaded, error), broker::AlpacaCredentialsUnreadable);
    // rfind with position 0 tests for a prefix; the next line requires a reason after it.
    EXPECT_EQ(error.rfind("The Secret Service lookup failed: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("The Secret Service lookup failed: ").size());
    // A failed load leaves the caller's credentials untouched.
    EXPECT_EQ(loaded.keyId.view(), "KEEP");
    EXPECT_FALSE(broker::SaveAlpacaCredentials(store, broker::AlpacaCredentials("A", "B", 0), error));
    EXPECT_EQ(error.rfind("The Secret Service save failed: ", 0), 0u) << error;
    // A sign-out must not claim a deletion no keyring confirmed; only the caller may conclude that
    // nothing can have been saved where no keyring answers.
    EXPECT_FALSE(store.Delete(broker::AlpacaCredentialTarget, error));
    EXPECT_EQ(error.rfind("The Secret Service delete failed: ", 0), 0u) << error;
    std::string reason;
    // Only a keyring that the bus knows counts as reachable; with none at all, the reason starts
    // with "no ".
    EXPECT_EQ(store.Reachable(reason), failing) << reason;
    if (!failing) {
        EXPECT_EQ(reason.rfind("no ", 0), 0u) << reason;
    }
}

TEST(LinuxSecretStore, WithoutSecretServiceLoadFailsClearly) {
    // Skipping in the child keeps it from starting children of its own.
    if (std::getenv(ChildMarker) != nullptr) {
        GTEST_SKIP();
    }
    // No session bus at all.
    EXPECT_EQ(vantora::test::RunTestProgramAgain("LinuxSecretStoreChild.*",
                                                 {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vantora-test-bus",
                                                  std::string(ChildMarker) + "=1"}),
              0);
    // A session bus on which no program provides, or can be started to provide, the Secret Service.
    vantora::testing::TemporaryFolder folder;
    // Each child run is expected to report 0.
    EXPECT_EQ(vantora::test::RunOnPrivateSessionBus("LinuxSecretStoreChild.*", ChildMarker, folder.Path()), 0);
    // A keyring the bus knows but that fails: it may hold what was saved, so it is reachable.
    vantora::testing::TemporaryFolder failingFolder;
    EXPECT_EQ(vantora::test::RunOnPrivateSessionBus("LinuxSecretStoreChild.*", ChildMarker, failingFolder.Path(),
                                                    {.markerValue = "failing", .failingSecretService = true}),
              0);
}

}  // namespace
