/*
 * Tests how a saved Schwab configuration is loaded, turned into a market-data provider, and saved
 * again. A wrapper over a memory store counts writes and can fail only the writes. Store seeds a
 * configuration with or without a refresh token. Unreachable supplies collaborators that never
 * reach a network, on a clock fixed at Now. The tests check four things: a foreign callback URL is
 * rewritten and saved once; a failed save of that rewrite makes the load unreadable; a provider
 * exists only while the refresh token is unexpired; and the persistence adapter writes into its
 * store.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "broker/schwab/SchwabCredentialStore.h"
#include "shell/SchwabProviderConfiguration.h"
#include "support/MemoryCredentialStore.h"
#include "ui/SchwabCallbackUrl.h"

namespace {

namespace broker = vantora::broker;

// Fixed epoch seconds shared by the clock and every expiry below, which are set relative to it.
constexpr std::int64_t Now = 1781532000;

// Reads from memory; writes can be made to fail alone.
class WriteFailingStore final : public broker::CredentialStore {
public:
    broker::CredentialReadStatus Read(std::string_view target, broker::StoredCredential& credential,
                                      std::string& error) override {
        return memory.Read(target, credential, error);
    }
    bool Write(std::string_view target, const broker::StoredCredential& credential, std::string& error) override {
        // Every write attempt is counted, failed ones too, so a test can tell whether loading
        // tried to save.
        ++writes;
        if (failWrites) {
            // A test expects this exact text back as the load's error.
            error = "The Secret Service save failed: locked";
            return false;
        }
        return memory.Write(target, credential, error);
    }
    bool Delete(std::string_view target, std::string& error) override { return memory.Delete(target, error); }

    vantora::test::MemoryCredentialStore memory;
    bool failWrites = false;
    int writes = 0;
};

void Store(broker::CredentialStore& store, std::string_view callbackUrl, std::int64_t refreshExpiry) {
    broker::SchwabCredentials credentials;
    credentials.appKey.assign("app-key");
    credentials.appSecret.assign("app-secret");
    credentials.callbackUrl.assign(callbackUrl);
    // An expiry of 0 means no refresh token is saved at all, as in the never-signed-in case.
    if (refreshExpiry != 0) {
        credentials.refreshToken.assign("refresh-token");
    }
    credentials.refreshExpiry = refreshExpiry;
    std::string error;
    ASSERT_TRUE(broker::SaveSchwabCredentials(store, credentials, error)) << error;
}

// A complete set of collaborators that never reach a network, on a clock that stands at Now: the
// clients built here are stopped unused.
broker::SchwabMarketDataClientDependencies Unreachable() {
    class FixedClock final : public broker::SchwabMarketDataClock {
    public:
        // The qualified name reaches the file's constant, which this member's own name would
        // otherwise hide.
        std::optional<std::int64_t> Now() override { return ::Now; }
    };
    class NoTransport final : public broker::SchwabHttpTransport {
    public:
        broker::SchwabHttpSendResult Send(const broker::SchwabHttpRequest&, broker::SchwabHttpCancellation&,
                                          broker::SchwabHttpResponse&, std::string& error) override {
            // Every request fails, so nothing a provider sends here reaches a network.
            error = "offline";
            return broker::SchwabHttpSendResult::Failed;
        }
    };
    class NoSockets final : public broker::transport::TransportFactory {
    public:
        std::unique_ptr<broker::transport::HttpClient> CreateHttpClient() override { return nullptr; }
        std::shared_ptr<broker::transport::MessageWebSocket> CreateMessageWebSocket() override { return nullptr; }
    };
    broker::SchwabMarketDataClientDependencies dependencies;
    dependencies.transport = std::make_shared<NoTransport>();
    dependencies.clock = std::make_shared<FixedClock>();
    dependencies.sockets = std::make_shared<NoSockets>();
    return dependencies;
}

TEST(SchwabProviderConfiguration, ARedirectUriOtherThanTheRelayPageIsRewrittenAndSavedAgain) {
    WriteFailingStore store;
    Store(store, "https://old.example/callback", Now + 100);
    // Only the seed has written so far, so the count shows what loading adds: 2 after the rewrite,
    // still 2 after a second load.
    ASSERT_EQ(store.writes, 1);
    std::string error;
    broker::SchwabCredentials loaded;
    EXPECT_EQ(LoadSchwabConfiguration(store, loaded, error), broker::SchwabCredentialsLoaded);
    EXPECT_EQ(loaded.callbackUrl.view(), BuiltInSchwabCallbackUrl);
    EXPECT_EQ(store.writes, 2);
    broker::SchwabCredentials again;
    EXPECT_EQ(LoadSchwabConfiguration(store, again, error), broker::SchwabCredentialsLoaded);
    EXPECT_EQ(store.writes, 2) << "already the relay page: nothing to save";

    // When the rewritten configuration cannot be saved it counts as invalid and is wiped.
    Store(store, "https://old.example/callback", Now + 100);
    // This is set after the seed so that the seed succeeds and only the rewrite's save fails.
    store.failWrites = true;
    broker::SchwabCredentials refused;
    // A leftover value lets the test see that a failed load clears its output.
    refused.appKey.assign("left-over");
    EXPECT_EQ(LoadSchwabConfiguration(store, refused, error), broker::SchwabCredentialsUnreadable);
    EXPECT_TRUE(refused.appKey.empty());
    EXPECT_EQ(error, "The Secret Service save failed: locked");

    // An empty store yields NotSaved, which is distinct from the Unreadable of a configuration
    // that exists but fails.
    vantora::test::MemoryCredentialStore empty;
    EXPECT_EQ(LoadSchwabConfiguration(empty, refused, error), broker::SchwabCredentialsNotSaved);
}

TEST(SchwabProviderConfiguration, AProviderOnlyForAUsableSavedAuthorization) {
    struct Case {
        const char* name;
        std::int64_t refreshExpiry;  // 0: saved without a refresh token
        bool provider;
    };
    const Case cases[] = {
        {"usable", Now + 100, true},
        {"expired", Now, false},
        {"never signed in", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantora::test::MemoryCredentialStore store;
        Store(store, BuiltInSchwabCallbackUrl, c.refreshExpiry);
        broker::SchwabCredentials loaded;
        std::string error;
        ASSERT_EQ(LoadSchwabConfiguration(store, loaded, error), broker::SchwabCredentialsLoaded);
        auto provider = BuildSchwabProvider(std::move(loaded), {}, Now, nullptr, nullptr, Unreachable());
        // A null provider is the only sign of an unusable authorization; loading itself succeeded
        // for all three cases.
        EXPECT_EQ(provider != nullptr, c.provider);
        if (provider) {
            // Configured with the saved authorization: it waits for symbols rather than asking for a
            // sign-in.
            broker::MarketDataSnapshot snapshot;
            ASSERT_TRUE(provider->TryGetSnapshot(0, snapshot));
            EXPECT_EQ(snapshot.state, broker::ConnectionStateDisconnected);
            provider->Stop();
        }
    }
}

TEST(SchwabProviderConfiguration, ThePersistenceSavesIntoTheStore) {
    auto store = std::make_shared<vantora::test::MemoryCredentialStore>();
    LinuxSchwabCredentialPersistence persistence(store);
    broker::SchwabCredentials credentials;
    credentials.appKey.assign("app-key");
    credentials.appSecret.assign("app-secret");
    credentials.callbackUrl.assign(BuiltInSchwabCallbackUrl);
    credentials.refreshToken.assign("rotated");
    credentials.refreshExpiry = Now + 100;
    // Save is called through both interfaces the adapter implements, first this one and then the
    // other below.
    broker::SchwabCredentialPersistence& client = persistence;
    ASSERT_TRUE(client.Save(credentials));
    broker::SchwabCredentials loaded;
    std::string error;
    ASSERT_EQ(broker::LoadSchwabCredentials(*store, loaded, error), broker::SchwabCredentialsLoaded);
    EXPECT_EQ(loaded.refreshToken.view(), "rotated");
    // A non-empty failure makes the memory store refuse writes, and the adapter reports that as
    // false.
    store->failure = "locked";
    EXPECT_FALSE(static_cast<broker::ISchwabCredentialPersistence&>(persistence).Save(credentials));
}

}  // namespace
