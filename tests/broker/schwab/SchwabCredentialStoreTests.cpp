/*
 * Runs the Schwab credential load, save and delete calls against an in-memory credential store and
 * checks the one entry kept under SchwabCredentialTarget. Saving validates the record and writes
 * the exact blob. Loading refuses any entry whose user name or blob does not match exactly, and it
 * leaves the caller's record as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/schwab/SchwabCredentialBlob.h"
#include "broker/schwab/SchwabCredentialStore.h"
#include "support/MemoryCredentialStore.h"

namespace vantora::broker {
namespace {

// Only the key, the refresh token and the expiry vary between cases. An empty token is valid only
// with expiry 0.
SchwabCredentials Make(std::string_view key, std::string_view token, std::int64_t expiry) {
    SchwabCredentials credentials;
    credentials.appKey.assign(key);
    credentials.appSecret.assign("app secret");
    credentials.callbackUrl.assign("https://127.0.0.1:8182/cb");
    credentials.refreshToken.assign(token);
    credentials.refreshExpiry = expiry;
    return credentials;
}

std::string BlobOf(const SchwabCredentials& credentials) {
    std::vector<unsigned char> blob;
    EXPECT_TRUE(WriteCredentialBlob(credentials, blob));
    return {blob.begin(), blob.end()};
}

TEST(SchwabCredentialStore, SavesLoadsAndDeletesOneEntry) {
    test::MemoryCredentialStore store;
    std::string error;
    // Prefilled with KEEP so the test can see that a load which finds nothing leaves its output
    // untouched.
    SchwabCredentials loaded = Make("KEEP", "", 0);
    EXPECT_EQ(LoadSchwabCredentials(store, loaded, error), SchwabCredentialsNotSaved);
    EXPECT_EQ(loaded.appKey.view(), "KEEP");
    EXPECT_TRUE(DeleteSchwabCredentials(store, error)) << "deleting nothing succeeds";

    // The second pass saves an empty token over the first record. The stored bytes checked below
    // must therefore be that second blob alone, which shows a save replaces the single entry.
    for (const auto& saved : {std::pair{"RT", 1800000000}, std::pair{"", 0}}) {
        ASSERT_TRUE(SaveSchwabCredentials(store, Make("APPKEY", saved.first, saved.second), error)) << error;
        ASSERT_EQ(LoadSchwabCredentials(store, loaded, error), SchwabCredentialsLoaded) << error;
        EXPECT_EQ(loaded.appKey.view(), "APPKEY");
        EXPECT_EQ(loaded.appSecret.view(), "app secret");
        EXPECT_EQ(loaded.callbackUrl.view(), "https://127.0.0.1:8182/cb");
        EXPECT_EQ(loaded.refreshToken.view(), saved.first);
        EXPECT_EQ(loaded.refreshExpiry, saved.second);
    }
    StoredCredential entry;
    ASSERT_EQ(store.Read(SchwabCredentialTarget, entry, error), CredentialReadStatus::Found);
    EXPECT_EQ(entry.userName.view(), "VantoraTicker");
    EXPECT_EQ(entry.comment, "Version 1");
    EXPECT_EQ(entry.secret.view(), BlobOf(Make("APPKEY", "", 0)));

    ASSERT_TRUE(DeleteSchwabCredentials(store, error));
    EXPECT_FALSE(store.Holds(SchwabCredentialTarget));
}

TEST(SchwabCredentialStore, RefusesForeignOrDamagedEntries) {
    const std::string good = BlobOf(Make("K", "RT", 5));
    // Padded with x to 2561 bytes, one past SchwabCredentialBlobMaxBytes. That limit is 36 fixed
    // bytes plus 512 + 878 + 255 + 879 text bytes, which is 2560.
    std::string oversize = BlobOf(Make("K", "", 0));
    oversize.resize(2561, 'x');
    struct Case {
        const char* name;
        std::string userName;
        std::string secret;
    };
    // Every case must fail the same way. The user name match is case-sensitive, and the loader
    // refuses a blob that is empty, too long, has one byte more than its fields account for, or
    // uses another layout.
    const Case cases[] = {
        {"user name in other letter case", "vantoraticker", good},
        {"other user name", "VantoraTicker2", good},
        {"empty blob", "VantoraTicker", ""},
        {"blob of 2561 bytes", "VantoraTicker", oversize},
        {"blob with a byte more", "VantoraTicker", good + "x"},
        {"the Alpaca layout", "VantoraTicker", "VTC1"},
    };
    for (const auto& c : cases) {
        test::MemoryCredentialStore store;
        store.Put(SchwabCredentialTarget, c.userName, "Version 1", c.secret);
        SchwabCredentials loaded = Make("KEEP", "", 0);
        std::string error;
        EXPECT_EQ(LoadSchwabCredentials(store, loaded, error), SchwabCredentialsUnreadable) << c.name;
        EXPECT_EQ(error, "The saved Schwab credentials are invalid") << c.name;
        EXPECT_EQ(loaded.appKey.view(), "KEEP") << c.name;
    }
    test::MemoryCredentialStore failing;
    // A read failure in the store comes back as the load error word for word, not as the
    // invalid-credentials text.
    failing.failure = "The Secret Service lookup did not finish in time (is the keyring locked?)";
    SchwabCredentials loaded;
    std::string error;
    EXPECT_EQ(LoadSchwabCredentials(failing, loaded, error), SchwabCredentialsUnreadable);
    EXPECT_EQ(error, failing.failure);
}

TEST(SchwabCredentialStore, AnInvalidRecordIsNeverWritten) {
    test::MemoryCredentialStore store;
    std::string error;
    ASSERT_TRUE(SaveSchwabCredentials(store, Make("OLD", "", 0), error));
    // A failing store would show up in the error had it been called.
    store.failure = "store called";
    // A space in the key, a token with expiry 0, and no token with expiry 7 each fail validation.
    // The save therefore stops before the store is called, and OLD stays saved.
    const SchwabCredentials invalid[] = {Make("A KEY", "", 0), Make("K", "RT", 0), Make("K", "", 7)};
    for (const auto& credentials : invalid) {
        EXPECT_FALSE(CanStoreSchwabCredentials(credentials));
        EXPECT_FALSE(SaveSchwabCredentials(store, credentials, error));
        EXPECT_EQ(error, "The Schwab credentials are invalid");
    }
    store.failure.clear();
    SchwabCredentials loaded;
    ASSERT_EQ(LoadSchwabCredentials(store, loaded, error), SchwabCredentialsLoaded);
    EXPECT_EQ(loaded.appKey.view(), "OLD");

    // A token of 879 bytes, the longest accepted, still fits. Each input capacity is one above the
    // longest key (512) or secret (878) that validation accepts.
    EXPECT_TRUE(CanStoreSchwabCredentials(Make("K", std::string(879, 't'), 1)));
    EXPECT_EQ(SchwabAppKeyInputCapacity(), 513u);
    EXPECT_EQ(SchwabAppSecretInputCapacity(), 879u);
}

}  // namespace
}  // namespace vantora::broker
