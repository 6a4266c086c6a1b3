/*
 * Checks the provider construction helpers against a recording diagnostics sink: IBKR settings are
 * validated before the constructor runs, stop-and-release handles both empty and live providers,
 * and the log helpers fill the entry fields.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/shell/ProviderConstruction.h"
#include "broker/alpaca/AlpacaClientTestSupport.h"

namespace {

namespace broker = vantora::broker;
using broker::ConnectionStateDisconnected;

TEST(ProviderConstruction, BuildsStopsAndLogs) {
    auto sink = std::make_shared<vantora::test::RecordingSink>();
    broker::IbkrConnectionSettings settings;
    settings.port = 70000;
    bool constructed = false;
    const IbkrClientConstructor construct = [&constructed](const auto&, auto) {
        constructed = true;
        return std::unique_ptr<broker::MarketDataClient>();
    };
    // Port 70000 fails validation, so the constructor is never called and one Error entry is
    // logged.
    EXPECT_FALSE(CreateIbkrProvider(settings, sink, construct));
    EXPECT_FALSE(constructed);
    auto entries = sink->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, vantora::diagnostics::DiagnosticLevel::Error);
    EXPECT_EQ(entries[0].stage, "settings_validation_failed");
    EXPECT_EQ(entries[0].feed, "IB Gateway");
    EXPECT_EQ(entries[0].message, "IB Gateway port is invalid");
    settings.port = 4002;
    // A valid port reaches the constructor, but its null result still makes creation fail.
    EXPECT_FALSE(CreateIbkrProvider(settings, sink, construct));
    EXPECT_TRUE(constructed);

    std::unique_ptr<broker::MarketDataClient> provider;
    StopAndReleaseProvider(provider);
    EXPECT_FALSE(provider);
    broker::AlpacaCredentials credentials("AKID", "secret", 0);
    provider = CreateAlpacaProvider(credentials, sink, broker::AlpacaClientDependencies{});
    EXPECT_EQ(credentials.secretKey.view(), "secret") << "the shell keeps its own copy";
    broker::MarketDataSnapshot snapshot;
    // A new Alpaca provider answers a known version of 0 with a disconnected snapshot.
    ASSERT_TRUE(provider->TryGetSnapshot(0, snapshot));
    EXPECT_EQ(snapshot.state, ConnectionStateDisconnected);
    StopAndReleaseProvider(provider);
    EXPECT_FALSE(provider);

    LogAlpacaError(sink.get(), "save_failed", "AAPL", "The Secret Service save failed");
    LogSchwabError(sink.get(), "refresh_failed", "", "expired");
    entries = sink->Entries();
    EXPECT_EQ(entries[entries.size() - 2].symbol, "AAPL");
    EXPECT_TRUE(entries.back().feed.empty());
    EXPECT_EQ(entries.back().stage, "refresh_failed");
    // Passing a null sink must be tolerated.
    LogAlpacaError(nullptr, "ignored", "", "");
}

}  // namespace
