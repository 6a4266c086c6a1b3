#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "auth/ObsoleteAuthorization.h"
#include "platform/linux/keyring/LinuxSecretStore.h"
#include "support/FakeSecretService.h"
#include "support/PrivateSessionBus.h"
#include "support/TemporaryFolder.h"

namespace {

namespace broker = vantora::broker;
using vantora::platform::linux::LinuxSecretStore;
using namespace std::chrono_literals;

constexpr const char* ChildMarker = "VANTORA_OBSOLETE_KEYRING_CHILD";

TEST(ObsoleteAuthorizationKeyring, LeftoversOfEarlierReleasesAreDeleted) {
    if (std::getenv("VANTORA_TEST_KEYRING") == nullptr || std::getenv(ChildMarker) != nullptr) {
        GTEST_SKIP() << "needs the D-Bus session with gnome-keyring of scripts/test-env.sh";
    }
    LinuxSecretStore store;
    std::string error;
    broker::StoredCredential old;
    old.userName.assign("VantoraTicker");
    old.secret.assign("old secret");
    ASSERT_TRUE(store.Write(ObsoleteAuthorizationNames[0], old, error)) << error;
    ASSERT_TRUE(store.Write(ObsoleteAuthorizationNames[3], old, error)) << error;
    ASSERT_TRUE(store.Write("VantoraTicker/Test/Kept", old, error)) << error;

    EXPECT_TRUE(RemoveObsoleteBrokerAuthorization(store));
    broker::StoredCredential read;
    for (const std::string_view name : ObsoleteAuthorizationNames)
        EXPECT_EQ(store.Read(name, read, error), broker::CredentialReadStatus::NotFound) << name;
    EXPECT_EQ(store.Read("VantoraTicker/Test/Kept", read, error), broker::CredentialReadStatus::Found);
    EXPECT_TRUE(store.Delete("VantoraTicker/Test/Kept", error));
    // Nothing left: the next start succeeds as well.
    EXPECT_TRUE(RemoveObsoleteBrokerAuthorization(store));
}

// Seen: with a hung keyring daemon the start removed the four names one after the other, a full call bound
// each, about 41 s with no window. The removal's store gives its calls one bound together: the step fails
// as before, with the same text, in less than the four bounds one after the other take at least.
TEST(ObsoleteAuthorizationKeyringChild, AHungKeyringHoldsTheWholeRemovalOneCallBound) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ObsoleteAuthorizationKeyring.RunsOnAPrivateBus";
    }
    vantora::test::FakeSecretService service(vantora::test::FakeSecretService::SaveAnswer::HoldEveryCall);
    ASSERT_TRUE(service.Serving());
    const auto bound = 2s;
    const auto started = std::chrono::steady_clock::now();
    std::string note;
    {
        LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = bound, .oneBound = true});
        EXPECT_FALSE(RemoveObsoleteBrokerAuthorization(store, note));
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, bound);
    EXPECT_LT(took, ObsoleteAuthorizationNames.size() * bound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::string expected = "Removing obsolete authorization data failed: ";
    for (const std::string_view name : ObsoleteAuthorizationNames) {
        expected += name == ObsoleteAuthorizationNames.front() ? "" : "; ";
        expected.append(name).append(": The Secret Service delete did not finish in time (is the keyring locked?)");
    }
    EXPECT_EQ(note, expected);
}

TEST(ObsoleteAuthorizationKeyring, RunsOnAPrivateBus) {
    if (std::getenv(ChildMarker) != nullptr) {
        GTEST_SKIP();
    }
    vantora::testing::TemporaryFolder folder;
    EXPECT_EQ(vantora::test::RunOnPrivateSessionBus("ObsoleteAuthorizationKeyringChild.*", ChildMarker, folder.Path()),
              0);
}

}  // namespace
