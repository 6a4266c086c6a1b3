#include <gtest/gtest.h>

#include <memory>

#include "broker/alpaca/AlpacaClientTestSupport.h"
#include "shell/ProviderConstruction.h"

namespace {

namespace broker = vantora::broker;
using broker::ConnectionStateDisconnected;

// The IB Gateway provider's settings check is the client's own (tested with it).
TEST(ProviderConstruction, BuildsStopsAndLogs) {
    auto sink = std::make_shared<vantora::test::RecordingSink>();
    std::unique_ptr<broker::MarketDataClient> provider;
    StopAndReleaseProvider(provider);
    EXPECT_FALSE(provider);
    broker::AlpacaCredentials credentials("AKID", "secret", 0);
    provider = CreateAlpacaProvider(credentials, sink, broker::AlpacaClientDependencies{});
    EXPECT_EQ(credentials.secretKey.view(), "secret") << "the shell keeps its own copy";
    broker::MarketDataSnapshot snapshot;
    ASSERT_TRUE(provider->TryGetSnapshot(0, snapshot));
    EXPECT_EQ(snapshot.state, ConnectionStateDisconnected);
    StopAndReleaseProvider(provider);
    EXPECT_FALSE(provider);

    LogAlpacaError(sink.get(), "save_failed", "AAPL", "The Secret Service save failed");
    LogSchwabError(sink.get(), "refresh_failed", "", "expired");
    const auto entries = sink->Entries();
    EXPECT_EQ(entries[entries.size() - 2].symbol, "AAPL");
    EXPECT_TRUE(entries.back().feed.empty());
    EXPECT_EQ(entries.back().stage, "refresh_failed");
    LogAlpacaError(nullptr, "ignored", "", "");
}

}  // namespace
