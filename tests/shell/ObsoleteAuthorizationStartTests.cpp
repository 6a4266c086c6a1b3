// The start's removal of obsolete authorization data, as the program builds it, against a hung keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "auth/ObsoleteAuthorization.h"
#include "platform/linux/keyring/LinuxSecretStore.h"
#include "shell/Application.h"
#include "support/FakeSecretService.h"
#include "support/PrivateSessionBus.h"
#include "support/TemporaryFolder.h"

namespace {

constexpr const char* ChildMarker = "VANTORA_OBSOLETE_AT_START_CHILD";

// Seen: about 41 s with no window before the start's error, four call bounds one after the other.
TEST(ObsoleteAuthorizationAtStartChild, AHungKeyringHoldsTheStartOneCallBound) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ObsoleteAuthorizationAtStart.RunsOnAPrivateBus";
    }
    vantora::test::FakeSecretService service(vantora::test::FakeSecretService::SaveAnswer::HoldEveryCall);
    ASSERT_TRUE(service.Serving());
    const auto bound = vantora::platform::linux::LinuxSecretStore::DefaultDependencies().timeout;
    std::string note;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(DefaultApplicationDependencies().removeObsoleteAuthorization(note));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, ObsoleteAuthorizationNames.size() * bound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_NE(note.find("delete did not finish in time"), std::string::npos) << note;
}

TEST(ObsoleteAuthorizationAtStart, RunsOnAPrivateBus) {
    if (std::getenv(ChildMarker) != nullptr) {
        GTEST_SKIP();
    }
    vantora::testing::TemporaryFolder folder;
    EXPECT_EQ(vantora::test::RunOnPrivateSessionBus("ObsoleteAuthorizationAtStartChild.*", ChildMarker, folder.Path()),
              0);
}

}  // namespace
