/*
 * Checks the Alpaca credential record and its storage through an in-memory credential store: which
 * key, secret and feed values count as valid, that moving a record wipes the source bytes in
 * place, how UTF-16 length is measured from UTF-8, and the byte and unit limits on saving. Loading
 * is tested for a saved entry, for malformed entries reported as unreadable without touching the
 * output or deleting the entry, for no entry at all, and for a store that fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "broker/Utf8Text.h"
#include "broker/alpaca/AlpacaCredentialStore.h"
#include "broker/alpaca/AlpacaCredentials.h"
#include "support/MemoryCredentialStore.h"

namespace {

using vantora::broker::AlpacaCredentials;
using vantora::test::MemoryCredentialStore;
namespace broker = vantora::broker;

// Feed must be 0 or 1, both strings non-empty, and control bytes such as tab or DEL are refused
// while non-ASCII UTF-8 letters are accepted.
TEST(AlpacaCredentials, ValidityRules) {
    struct Case {
        const char* name;
        std::string keyId;
        std::string secret;
        std::int32_t feed;
        bool valid;
    };
    const Case cases[] = {
        {"plain iex", "AKID", "secret", 0, true},
        {"plain sip", "AKID", "secret", 1, true},
        {"feed 2", "AKID", "secret", 2, false},
        {"negative feed", "AKID", "secret", -1, false},
        {"empty key id", "", "secret", 0, false},
        {"empty secret", "AKID", "", 0, false},
        {"tab in key id", "AK\tID", "secret", 0, false},
        {"DEL in secret", "AKID", "sec\x7fret", 0, false},
        {"UTF-8 letters", "K\xc3\xa9y", "s\xc3\xa9", 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AlpacaCredentials(c.keyId, c.secret, c.feed).IsValid(), c.valid) << c.name;
    }
    // Only feeds 0 and 1 have names; any other value maps to an empty name.
    EXPECT_EQ(AlpacaCredentials::FeedName(0), "iex");
    EXPECT_EQ(AlpacaCredentials::FeedName(1), "sip");
    EXPECT_TRUE(AlpacaCredentials::FeedName(2).empty());
    // One more than the 2560-byte secret that SaveLimits still accepts.
    EXPECT_EQ(broker::AlpacaCredentialInputCapacity(), 2561u);
}

TEST(AlpacaCredentials, MovingWipesTheSourceBytes) {
    AlpacaCredentials source("KEY-ID", "SECRET-KEY", 1);
    // Addresses are taken before the move so the test can later inspect the source's own memory.
    const char* keyBytes = source.keyId.data();
    const char* secretBytes = source.secretKey.data();
    AlpacaCredentials target(std::move(source));
    EXPECT_EQ(target.keyId.view(), "KEY-ID");
    EXPECT_EQ(target.secretKey.view(), "SECRET-KEY");
    EXPECT_EQ(target.feed, 1);
    EXPECT_TRUE(source.keyId.empty());
    EXPECT_TRUE(source.secretKey.empty());
    // The source keeps its blocks, now zeroed.
    EXPECT_EQ(source.keyId.data(), keyBytes);
    // Exactly the 6 key bytes and 10 secret bytes that held the values read as zeros.
    EXPECT_EQ(std::string(keyBytes, 6), std::string(6, '\0'));
    EXPECT_EQ(std::string(secretBytes, 10), std::string(10, '\0'));

    AlpacaCredentials other("OLD", "OLD-SECRET", 0);
    // Move assignment replaces the old values and empties the moved-from record.
    other = std::move(target);
    EXPECT_EQ(other.secretKey.view(), "SECRET-KEY");
    EXPECT_TRUE(target.secretKey.empty());
    // Moving through an alias assigns the record to itself, which must leave its values intact.
    auto& self = other;
    other = std::move(self);
    EXPECT_EQ(other.keyId.view(), "KEY-ID");
}

TEST(AlpacaCredentials, Utf16LengthIsStrict) {
    EXPECT_EQ(broker::Utf16LengthOfUtf8("abc"), 3u);
    EXPECT_EQ(broker::Utf16LengthOfUtf8("\xc3\xa9"), 1u);
    EXPECT_EQ(broker::Utf16LengthOfUtf8("\xf0\x9f\x98\x80"), 2u);  // one surrogate pair
    // Each input breaks a UTF-8 rule: a lone lead byte, an overlong form, an encoded surrogate, a
    // code point above U+10FFFF, and a byte never used in UTF-8; all give no length.
    for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"}) {
        EXPECT_FALSE(broker::Utf16LengthOfUtf8(bad)) << bad;
    }
}

// One fixed target holds the entry, so a second save replaces the first and a delete leaves
// nothing behind.
TEST(AlpacaCredentialStore, SavesAndLoadsOneEntry) {
    MemoryCredentialStore store;
    std::string error;
    ASSERT_TRUE(broker::SaveAlpacaCredentials(store, AlpacaCredentials("AKID", "s3cret", 1), error)) << error;
    AlpacaCredentials loaded;
    EXPECT_EQ(broker::LoadAlpacaCredentials(store, loaded, error), broker::AlpacaCredentialsLoaded);
    EXPECT_EQ(loaded.keyId.view(), "AKID");
    EXPECT_EQ(loaded.secretKey.view(), "s3cret");
    EXPECT_EQ(loaded.feed, 1);

    ASSERT_TRUE(broker::SaveAlpacaCredentials(store, AlpacaCredentials("AKID2", "other", 0), error));
    EXPECT_EQ(broker::LoadAlpacaCredentials(store, loaded, error), broker::AlpacaCredentialsLoaded);
    EXPECT_EQ(loaded.keyId.view(), "AKID2");
    EXPECT_EQ(loaded.feed, 0);

    ASSERT_TRUE(broker::DeleteAlpacaCredentials(store, error));
    EXPECT_FALSE(store.Holds(broker::AlpacaCredentialTarget));
}

TEST(AlpacaCredentialStore, SaveLimits) {
    struct Case {
        const char* name;
        std::string keyId;
        std::string secret;
        bool saved;
    };
    std::string euros;
    // 513 euro signs are 1539 bytes but only 513 UTF-16 units.
    for (int i = 0; i < 513; ++i) {
        euros += "\xe2\x82\xac";  // three bytes, one UTF-16 unit each
    }
    // The key id limit counts UTF-16 units, not bytes: 513 units pass and 514 fail whether ASCII
    // or three-byte letters, while the secret limit is 2560 bytes.
    const Case cases[] = {
        {"secret of 2560 bytes", "AKID", std::string(2560, 's'), true},
        {"secret of 2561 bytes", "AKID", std::string(2561, 's'), false},
        {"key id of 513 units", std::string(513, 'k'), "s", true},
        {"key id of 514 units", std::string(514, 'k'), "s", false},
        {"513 three-byte letters", euros, "s", true},
        {"514 three-byte letters", euros + "\xe2\x82\xac", "s", false},
        {"key id that is not UTF-8", "k\xff", "s", false},
        {"invalid record", "", "s", false},
    };
    for (const auto& c : cases) {
        MemoryCredentialStore store;
        std::string error;
        EXPECT_EQ(broker::SaveAlpacaCredentials(store, AlpacaCredentials(c.keyId, c.secret, 0), error), c.saved)
            << c.name;
        // A refused save writes nothing to the store.
        EXPECT_EQ(store.Holds(broker::AlpacaCredentialTarget), c.saved) << c.name;
        // The error text is empty exactly when the save succeeded.
        EXPECT_EQ(error.empty(), c.saved) << c.name;
    }
}

TEST(AlpacaCredentialStore, BadEntriesLoadAsUnreadableAndLeaveTheOutputAlone) {
    struct Case {
        const char* name;
        std::string userName;
        std::string comment;
        std::string secret;
    };
    // The comment must be exactly iex or sip in lower case, and the user name and secret must be
    // non-empty valid text without control bytes.
    const Case cases[] = {
        {"upper-case comment", "AKID", "IEX", "s"},    {"unknown comment", "AKID", "sipx", "s"},
        {"empty secret", "AKID", "iex", ""},           {"empty user name", "", "iex", "s"},
        {"user name not UTF-8", "AK\xff", "iex", "s"}, {"control byte in secret", "AKID", "sip", "s\n"},
    };
    for (const auto& c : cases) {
        MemoryCredentialStore store;
        store.Put(broker::AlpacaCredentialTarget, c.userName, c.comment, c.secret);
        AlpacaCredentials output("KEEP", "KEEP-SECRET", 1);
        std::string error;
        // Every malformed entry loads as unreadable with the same text, while the output keeps its
        // previous values.
        EXPECT_EQ(broker::LoadAlpacaCredentials(store, output, error), broker::AlpacaCredentialsUnreadable) << c.name;
        EXPECT_EQ(error, "The saved Alpaca credentials are invalid") << c.name;
        EXPECT_EQ(output.keyId.view(), "KEEP") << c.name;
        EXPECT_TRUE(store.Holds(broker::AlpacaCredentialTarget)) << c.name;  // reported, never deleted
    }
}

TEST(AlpacaCredentialStore, NothingSavedAndStoreFailures) {
    MemoryCredentialStore store;
    AlpacaCredentials output("KEEP", "KEEP-SECRET", 1);
    std::string error;
    // With nothing saved the load reports not saved and leaves the output as it was.
    EXPECT_EQ(broker::LoadAlpacaCredentials(store, output, error), broker::AlpacaCredentialsNotSaved);
    EXPECT_EQ(output.secretKey.view(), "KEEP-SECRET");

    // A store failure makes loading unreadable with the store's own text, and saving fails too.
    store.failure = "The Secret Service lookup failed: no service";
    EXPECT_EQ(broker::LoadAlpacaCredentials(store, output, error), broker::AlpacaCredentialsUnreadable);
    EXPECT_EQ(error, store.failure);
    EXPECT_FALSE(broker::SaveAlpacaCredentials(store, AlpacaCredentials("AKID", "s", 0), error));
}

}  // namespace
