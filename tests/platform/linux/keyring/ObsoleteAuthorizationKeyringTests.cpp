#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "auth/ObsoleteAuthorization.h"
#include "platform/linux/keyring/LinuxSecretStore.h"

namespace {

namespace broker = vantora::broker;

TEST(ObsoleteAuthorizationKeyring, LeftoversOfEarlierReleasesAreDeleted) {
    if (std::getenv("VANTORA_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "needs the D-Bus session with gnome-keyring of scripts/test-env.sh";
    }
    vantora::platform::linux::LinuxSecretStore store;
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

}  // namespace
