/*
 * Tests RemoveObsoleteBrokerAuthorization against credential stores. Entries under obsolete names
 * are deleted while the current one stays, and absent entries count as success. One failed delete
 * does not stop the rest. An unreachable keyring counts as success, with a note saying why.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/ObsoleteAuthorization.h"
#include "support/MemoryCredentialStore.h"

namespace {

// Refuses to delete one name, as a keyring that denies access would.
class DenyingStore final : public vantora::broker::CredentialStore {
public:
    std::string denied;
    std::vector<std::string> deleted;
    // Every name reads as absent and every write fails; only Delete and Reachable matter here.
    vantora::broker::CredentialReadStatus Read(std::string_view, vantora::broker::StoredCredential&,
                                               std::string&) override {
        return vantora::broker::CredentialReadStatus::NotFound;
    }
    bool Write(std::string_view, const vantora::broker::StoredCredential&, std::string&) override { return false; }
    bool Delete(std::string_view target, std::string& error) override {
        if (target == denied) {
            error = "access denied";
            return false;
        }
        deleted.emplace_back(target);
        return true;
    }
    bool reachable = true;
    // The reason is filled whether or not the store is reachable; only the returned flag decides.
    bool Reachable(std::string& reason) override {
        reason = "no D-Bus session bus";
        return reachable;
    }
};

TEST(ObsoleteAuthorization, PresentEntriesGoAndAbsenceIsSuccess) {
    vantora::test::MemoryCredentialStore store;
    store.Put("VantoraTicker/AuthService/v1/ibkr", "u", "c", "old secret");
    store.Put("VantoraTicker.AuthService.DeviceKey.v1", "u", "c", "old key");
    store.Put("VantoraTicker/CharlesSchwab/OAuth2", "u", "c", "current");
    EXPECT_TRUE(RemoveObsoleteBrokerAuthorization(store));
    EXPECT_FALSE(store.Holds("VantoraTicker/AuthService/v1/ibkr"));
    EXPECT_FALSE(store.Holds("VantoraTicker.AuthService.DeviceKey.v1"));
    EXPECT_TRUE(store.Holds("VantoraTicker/CharlesSchwab/OAuth2"));
    // A second run finds nothing left to delete and still succeeds.
    EXPECT_TRUE(RemoveObsoleteBrokerAuthorization(store));
}

TEST(ObsoleteAuthorization, AFailureStillTriesTheOthers) {
    DenyingStore store;
    store.denied = "VantoraTicker/AuthService/v1/schwab";
    std::string note;
    EXPECT_FALSE(RemoveObsoleteBrokerAuthorization(store, note));
    // Three other names are deleted besides the denied one, and the note names the failed entry
    // together with the store's error.
    EXPECT_EQ(store.deleted.size(), 3u);
    EXPECT_EQ(note, "Removing obsolete authorization data failed: VantoraTicker/AuthService/v1/schwab: access denied");

    // Where no keyring answers at all nothing can have been saved: the start goes on, saying why.
    store.reachable = false;
    EXPECT_TRUE(RemoveObsoleteBrokerAuthorization(store, note));
    EXPECT_EQ(note, "No keyring is reachable, so no obsolete authorization data can exist: no D-Bus session bus");
}

}  // namespace
