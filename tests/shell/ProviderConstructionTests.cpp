/*
 * Tests the shell's provider helpers: building an Alpaca provider from credentials, stopping and
 * releasing it, logging broker errors, and how the shell providers report a credential store that
 * fails. Each test gives the code its own recording sink and then reads back the entries it
 * collected, so the checks cover the stage names, symbols, messages, levels and order of the log.
 */
#include <gtest/gtest.h>

#include <memory>

#include "broker/alpaca/AlpacaClientTestSupport.h"
#include "broker/alpaca/AlpacaCredentialStore.h"
#include "broker/schwab/SchwabCredentialStore.h"
#include "shell/ProviderConstruction.h"
#include "shell/ShellProvidersFactory.h"
#include "support/MemoryCredentialStore.h"

namespace {

namespace broker = vantora::broker;
using broker::ConnectionStateDisconnected;

// The IB Gateway provider's settings check is the client's own (tested with it).
TEST(ProviderConstruction, BuildsStopsAndLogs) {
    auto sink = std::make_shared<vantora::test::RecordingSink>();
    std::unique_ptr<broker::MarketDataClient> provider;
    // Releasing a pointer that holds nothing must be allowed and must leave it empty.
    StopAndReleaseProvider(provider);
    EXPECT_FALSE(provider);
    broker::AlpacaCredentials credentials("AKID", "secret", 0);
    provider = CreateAlpacaProvider(credentials, sink, broker::AlpacaClientDependencies{});
    EXPECT_EQ(credentials.secretKey.view(), "secret") << "the shell keeps its own copy";
    broker::MarketDataSnapshot snapshot;
    // A provider that was built but not started still answers a snapshot, and it reports the
    // disconnected state.
    ASSERT_TRUE(provider->TryGetSnapshot(0, snapshot));
    EXPECT_EQ(snapshot.state, ConnectionStateDisconnected);
    StopAndReleaseProvider(provider);
    EXPECT_FALSE(provider);

    LogAlpacaError(sink.get(), "save_failed", "AAPL", "The Secret Service save failed");
    LogSchwabError(sink.get(), "refresh_failed", "", "expired");
    const auto entries = sink->Entries();
    // The two logging calls add the last two entries: the Alpaca one keeps its symbol, and the
    // Schwab one keeps its stage but has an empty feed.
    EXPECT_EQ(entries[entries.size() - 2].symbol, "AAPL");
    EXPECT_TRUE(entries.back().feed.empty());
    EXPECT_EQ(entries.back().stage, "refresh_failed");
    // A null sink must be accepted without a crash.
    LogAlpacaError(nullptr, "ignored", "", "");
}

// A keyring call that fails leaves its reason in the log, for every provider's entry.
TEST(ProviderConstruction, EveryFailedKeyringCallIsLoggedWithItsReason) {
    auto sink = std::make_shared<vantora::test::RecordingSink>();
    auto store = std::make_shared<vantora::test::MemoryCredentialStore>();
    store->failure = "The Secret Service lookup failed: Cannot create an item in a locked collection";
    const auto providers = MakeShellProviders(sink, store, broker::AlpacaClientDependencies{});
    EXPECT_EQ(providers->alpaca->LoadCredentials().status, broker::AlpacaCredentialsUnreadable);
    EXPECT_FALSE(providers->alpaca->SaveCredentials(broker::AlpacaCredentials("AKID", "secret", 0)).done);
    EXPECT_EQ(providers->schwab->LoadConfiguration().status, broker::SchwabCredentialsUnreadable);
    EXPECT_FALSE(providers->schwab->DeleteCredentials().done);
    std::vector<std::string> logged;
    // Every entry must carry the store's failure text at error level, so none of the calls may
    // replace the reason with its own text.
    for (const auto& entry : sink->Entries()) {
        EXPECT_EQ(entry.message, store->failure) << entry.stage;
        EXPECT_EQ(entry.level, vantora::diagnostics::DiagnosticLevel::Error);
        logged.push_back(entry.stage);
    }
    // The comparison checks both count and order: one entry for each of the four calls, in the
    // order they were made.
    EXPECT_EQ(logged, (std::vector<std::string>{"keyring_read_failed", "keyring_save_failed", "keyring_read_failed",
                                                "keyring_delete_failed"}));
}

}  // namespace
