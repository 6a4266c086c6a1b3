#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "broker/schwab/SchwabClientTestSupport.h"
#include "broker/schwab/SchwabStreamerMessages.h"

namespace {

namespace broker = vantora::broker;
using broker::ConnectionStateConnecting;
using broker::ConnectionStateError;
using broker::ConnectionStateLive;
using broker::ConnectionStateNotConfigured;
using broker::QuoteField;
using vantora::test::FakeSchwabService;
using vantora::test::HttpReply;
using vantora::test::SchwabClientHarness;
using namespace std::chrono_literals;

class SchwabClientTest : public ::testing::Test {
protected:
    SchwabClientTest() : service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret), harness(service) {
        service.SetRefreshToken(vantora::test::SchwabFirstRefresh);
        service.SetSymbol("AAPL", vantora::test::StandardSchwabSymbol(190.5));
        service.SetSymbol("MSFT", vantora::test::StandardSchwabSymbol(410.25));
    }

    // Starts the client on AAPL and MSFT and waits until they are live.
    void StartLive() {
        harness.Start();
        harness.client->SetSymbols({"AAPL", "MSFT"});
        ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    }

    FakeSchwabService service;
    SchwabClientHarness harness;
};

TEST_F(SchwabClientTest, BootstrapsToLiveWithTheFixturesValuesAndSavesTheRotatedRefreshToken) {
    StartLive();
    ASSERT_TRUE(harness.WaitFor([](const auto& snapshot) {
        return snapshot.quotes.size() == 2 && snapshot.quotes[1][QuoteField::BidSize].present &&
               snapshot.quotes[1][QuoteField::BidSize].AsInteger() == 700u;
    })) << "the streamed level-one bid size, in shares: "
        << (harness.last.quotes.size() == 2 ? harness.last.quotes[1][QuoteField::BidSize].AsInteger() : 0);
    const auto& aapl = harness.last.quotes[0];
    EXPECT_EQ(aapl.symbol, "AAPL");
    EXPECT_DOUBLE_EQ(aapl[QuoteField::Last].AsDouble(), 190.5);
    EXPECT_DOUBLE_EQ(aapl[QuoteField::Bid].AsDouble(), 190.45) << "the stream's bid replaced the quote's";
    EXPECT_DOUBLE_EQ(aapl[QuoteField::Ask].AsDouble(), 190.6);
    EXPECT_EQ(aapl[QuoteField::AskSize].AsInteger(), 500u) << "the REST size is in lots of 100 as well";
    EXPECT_DOUBLE_EQ(aapl[QuoteField::PreviousClose].AsDouble(), 189.5);
    EXPECT_DOUBLE_EQ(aapl[QuoteField::FiftyTwoWeekHigh].AsDouble(), 240.5);
    EXPECT_DOUBLE_EQ(aapl[QuoteField::FiftyTwoWeekLow].AsDouble(), 140.5);
    EXPECT_EQ(aapl[QuoteField::Volume].AsInteger(), 123456u);
    EXPECT_DOUBLE_EQ(aapl[QuoteField::High].AsDouble(), 192.5);
    EXPECT_DOUBLE_EQ(aapl[QuoteField::Low].AsDouble(), 187.5);

    // The session started without an access token: one refresh, whose rotated token was saved.
    EXPECT_EQ(service.TokenRequests(), 1u);
    EXPECT_EQ(harness.persistence->Saved(), std::vector<std::string>{service.CurrentRefreshToken()});
    EXPECT_EQ(service.RefusedRequests(), 0u);
    EXPECT_EQ(service.RequestsTo("/marketdata/v1/quotes"), 2u);
    EXPECT_EQ(service.RequestsTo("/marketdata/v1/pricehistory"), 4u);

    harness.client->Stop();
    const std::vector<std::string> secrets = {vantora::test::SchwabFirstRefresh, service.CurrentRefreshToken(),
                                              vantora::test::SchwabAppSecret, "Bearer", "Basic"};
    for (const auto& entry : harness.sink->Entries()) {
        EXPECT_EQ(entry.feed, "level-one+chart");
        for (const auto& secret : secrets) {
            EXPECT_EQ(entry.message.find(secret), std::string::npos) << entry.stage << ": " << entry.message;
        }
    }
    EXPECT_EQ(harness.sink->CountStage("minute_history_loaded"), 2u);
}

TEST_F(SchwabClientTest, AnUnknownSymbolStaysEmptyWhileTheOthersGoLive) {
    harness.Start();
    harness.client->SetSymbols({"AAPL", "ZZZZ"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    ASSERT_EQ(harness.last.quotes.size(), 2u);
    EXPECT_TRUE(harness.last.quotes[0][QuoteField::Last].present);
    EXPECT_EQ(harness.last.quotes[1].symbol, "ZZZZ");
    EXPECT_FALSE(harness.last.quotes[1][QuoteField::Last].present);
    EXPECT_FALSE(harness.last.quotes[1][QuoteField::PreviousClose].present);
}

TEST_F(SchwabClientTest, SignInProblemsEndInNotConfiguredWithoutRetrying) {
    struct Case {
        const char* name;
        std::function<void(FakeSchwabService&)> script;
        const char* text;
    };
    const Case cases[] = {
        {"refresh token refused", [](FakeSchwabService& s) { s.SetRefreshToken("another-token"); },
         "Charles Schwab sign-in is required"},
        {"401 right after the refresh",
         [](FakeSchwabService& s) {
             s.SetRefreshToken(vantora::test::SchwabFirstRefresh);
             s.SetHttpOverride([](const vantora::test::ReceivedHttpRequest& request) -> std::optional<HttpReply> {
                 if (request.path == "/trader/v1/userPreference") {
                     return HttpReply{.status = 401, .body = R"({"errors":[{"status":"401"}]})"};
                 }
                 return std::nullopt;
             });
         },
         "Charles Schwab sign-in is required"},
        {"refused as Schwab words it",
         [](FakeSchwabService& s) {
             s.SetRefreshRefusal(FakeSchwabService::RefreshRefusal::AuthenticationError);
             s.SetRefreshToken("another-token");
         },
         "Charles Schwab sign-in is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSchwabService local(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
        local.SetSymbol("AAPL", vantora::test::StandardSchwabSymbol(190.5));
        c.script(local);
        SchwabClientHarness client(local);
        client.Start();
        client.client->SetSymbols({"AAPL"});
        ASSERT_TRUE(client.WaitForState(ConnectionStateNotConfigured));
        EXPECT_EQ(client.last.message, c.text);
        EXPECT_EQ(client.last.quotes.size(), 1u);
        client.client->Stop();
        EXPECT_EQ(local.TokenRequests(), 1u);
        EXPECT_EQ(client.sink->CountStage("automatic_retry_scheduled"), 0u);
    }

    // A saved refresh token past its expiry is no usable session at all.
    SchwabClientHarness expired(service);
    auto session = expired.Session(vantora::test::SchwabFirstRefresh);
    session->credentials.refreshExpiry = vantora::test::UnixSecondsNow() - 1;
    expired.Start(std::move(session));
    expired.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(expired.WaitForState(ConnectionStateNotConfigured));
    EXPECT_EQ(service.TokenRequests(), 0u);
}

TEST_F(SchwabClientTest, ARefreshTokenThatRunsOutWhileLiveEndsTheSessionWithoutAsking) {
    // Live on an access token that falls due a second later, with a refresh token good for two seconds.
    auto session = harness.Session(vantora::test::SchwabFirstRefresh, service.IssueAccessToken(),
                                   vantora::test::UnixSecondsNow() + 62);
    const std::int64_t refreshExpiry = vantora::test::UnixSecondsNow() + 2;
    session->credentials.refreshExpiry = refreshExpiry;
    harness.Start(std::move(session));
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (vantora::test::UnixSecondsNow() < refreshExpiry && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    peer->Send(FakeSchwabService::Heartbeat(static_cast<std::uint64_t>(vantora::test::UnixSecondsNow()) * 1000));
    ASSERT_TRUE(harness.WaitForState(ConnectionStateNotConfigured));
    EXPECT_EQ(harness.last.message, "Charles Schwab authorization has expired");
    EXPECT_EQ(service.TokenRequests(), 0u) << "an expired refresh token is not sent";
    ASSERT_TRUE(harness.sink->WaitForStage("token_refresh_authorization_required"));
    bool expiredMessage = false;
    for (const auto& entry : harness.sink->Entries()) {
        expiredMessage |= entry.stage == "token_refresh_authorization_required" &&
                          entry.message == "The saved Schwab authorization has expired";
    }
    EXPECT_TRUE(expiredMessage);
}

TEST_F(SchwabClientTest, TransientFailuresAreShownThenRetriedWithTheBackOff) {
    service.QueueTokenReply(HttpReply{.status = 503, .body = "unavailable"});
    std::atomic<int> quoteAnswers{0};
    service.SetHttpOverride([&](const vantora::test::ReceivedHttpRequest& request) -> std::optional<HttpReply> {
        if (request.path == "/marketdata/v1/quotes" && quoteAnswers++ == 0) {
            return HttpReply{.status = 429, .body = R"({"errors":[{"status":"429"}]})"};
        }
        return std::nullopt;
    });
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    // Each failure is shown in the connecting state, with the next try's time, while its retry waits.
    for (const char* text : {"Refreshing the Schwab access token returned HTTP status 503",
                             "Schwab quote request returned HTTP status 429"}) {
        ASSERT_TRUE(harness.WaitFor([text](const auto& s) {
            return s.state == ConnectionStateConnecting && s.message == text && s.retryAt;
        })) << text;
    }
    EXPECT_EQ(harness.sink->CountStage("error"), 0u);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    EXPECT_EQ(harness.sink->CountStage("automatic_retry_scheduled"), 2u);
}

TEST_F(SchwabClientTest, CodeTwelveIsFinalAndShown) {
    StartLive();
    // A second connection of the same login takes the stream over.
    SchwabClientHarness other(service);
    other.Start(other.Session(service.CurrentRefreshToken(), service.IssueAccessToken(),
                              vantora::test::UnixSecondsNow() + 1800));
    other.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError));
    EXPECT_EQ(harness.last.message, "Charles Schwab Streamer returned code 12");
    EXPECT_FALSE(harness.last.retryAt);
    EXPECT_EQ(harness.sink->CountStage("streamer_connection_taken_over"), 1u);
    EXPECT_EQ(harness.sink->CountStage("automatic_retry_scheduled"), 0u);
    EXPECT_EQ(harness.sink->CountStage("automatic_reconnect_scheduled"), 0u);
    ASSERT_TRUE(other.WaitForState(ConnectionStateLive));
}

TEST_F(SchwabClientTest, ALoginDeniedIsFinal) {
    service.SetStreamerScript({.loginCode = broker::StreamerCodeLoginDenied});
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError));
    EXPECT_EQ(harness.last.message, "Charles Schwab Streamer returned code 3");
    harness.client->Stop();
    EXPECT_EQ(harness.sink->CountStage("automatic_retry_scheduled"), 0u);
}

TEST_F(SchwabClientTest, DroppedAndSilentStreamsReconnectWithGrowingWaits) {
    harness.dependencies.streamSilenceLimit = 1500ms;
    StartLive();
    auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);

    auto dropAndTime = [&](const std::function<void()>& drop) {
        const std::size_t logins = service.StreamerLogins();
        const auto started = std::chrono::steady_clock::now();
        drop();
        EXPECT_TRUE(harness.WaitFor([](const auto& s) {
            return s.state == ConnectionStateConnecting &&
                   s.message == "Reconnecting to Charles Schwab after a stream interruption" && s.retryAt;
        }));
        EXPECT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
        EXPECT_EQ(service.StreamerLogins(), logins + 1);
        peer = service.WaitForStreamer();
        return std::chrono::steady_clock::now() - started;
    };
    const auto first = dropAndTime([&] { peer->Close(1001); });
    const auto second = dropAndTime([] { /* the fake stays silent */ });
    EXPECT_GE(first, 100ms);
    EXPECT_GE(second, 1500ms + 200ms) << "the silence limit, then the doubled wait";
    EXPECT_EQ(harness.sink->CountStage("automatic_reconnect_scheduled"), 2u);
    const auto entries = harness.sink->Entries();
    bool silenceLogged = false;
    for (const auto& entry : entries) {
        silenceLogged |= entry.stage == "automatic_reconnect_scheduled" &&
                         entry.message == "The Schwab Streamer sent nothing for 1 seconds";
    }
    EXPECT_TRUE(silenceLogged);
}

TEST_F(SchwabClientTest, MalformedAndOversizeMessagesAreRetried) {
    StartLive();
    const struct {
        std::string message;
        const char* text;
    } cases[] = {
        {"{\"response\":[", "Charles Schwab returned an invalid Streamer response"},
        {std::string(300000, 'x'), "Reading the Schwab WebSocket message exceeds the supported size"},
    };
    for (const auto& c : cases) {
        auto peer = service.WaitForStreamer();
        ASSERT_NE(peer, nullptr);
        peer->Send(c.message);
        ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.retryAt.has_value(); }));
        EXPECT_EQ(harness.last.state, ConnectionStateConnecting);
        EXPECT_EQ(harness.last.message, c.text);
        ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    }
}

TEST_F(SchwabClientTest, HeartbeatRefreshesBeforeExpiryAndUsesTheRotatedToken) {
    // The token of this session is due at once: every heartbeat refreshes it.
    harness.Start(harness.Session(vantora::test::SchwabFirstRefresh, service.IssueAccessToken(),
                                  vantora::test::UnixSecondsNow() + 61));
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    ASSERT_EQ(service.TokenRequests(), 0u);
    auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);
    service.SetAccessTokenLifetime(61s);

    const auto heartbeatUntil = [&](std::size_t tokenRequests) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (service.TokenRequests() < tokenRequests && std::chrono::steady_clock::now() < deadline) {
            peer->Send(
                FakeSchwabService::Heartbeat(static_cast<std::uint64_t>(vantora::test::UnixSecondsNow()) * 1000));
            std::this_thread::sleep_for(20ms);
        }
        return service.TokenRequests() >= tokenRequests;
    };
    ASSERT_TRUE(heartbeatUntil(1));
    ASSERT_TRUE(harness.persistence->WaitForEntered(1));
    // The second refresh is accepted only with the token the first one rotated in.
    ASSERT_TRUE(heartbeatUntil(2));
    ASSERT_TRUE(harness.persistence->WaitForEntered(2));
    ASSERT_TRUE(harness.sink->WaitForStage("token_refresh_complete", 2));
    EXPECT_EQ(harness.persistence->Saved().back(), service.CurrentRefreshToken());

    // A refresh that fails for a passing reason while the token still works keeps the stream live.
    service.QueueTokenReply(HttpReply{.status = 502});
    ASSERT_TRUE(heartbeatUntil(3));
    ASSERT_TRUE(harness.sink->WaitForStage("token_refresh_retry_scheduled"));
    ASSERT_TRUE(heartbeatUntil(4));
    ASSERT_TRUE(harness.sink->WaitForStage("token_refresh_complete", 3));
    EXPECT_EQ(harness.last.state, ConnectionStateLive);
    harness.client->Stop();
    EXPECT_EQ(service.StreamerLogins(), 1u) << "the stream stayed open throughout";
    EXPECT_EQ(harness.sink->CountStage("automatic_retry_scheduled"), 0u);
}

TEST_F(SchwabClientTest, ARotatedTokenIsSavedWithoutHoldingUpTheUiThread) {
    harness.persistence->Hold();
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.persistence->WaitForEntered(1));
    // The keyring is stuck; the window's calls still return at once.
    const auto started = std::chrono::steady_clock::now();
    broker::MarketDataSnapshot snapshot;
    harness.client->TryGetSnapshot(0, snapshot);
    harness.client->SetSymbols({"AAPL", "MSFT"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    harness.persistence->Release();
    // The superseded session's rotation is kept, so the next session's refresh token still works.
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.state == ConnectionStateLive && s.quotes.size() == 2; }))
        << harness.last.message;
    EXPECT_EQ(harness.persistence->Saved().front(), service.CurrentRefreshToken());
}

TEST_F(SchwabClientTest, StopReturnsQuicklyInEveryPhase) {
    struct Case {
        const char* name;
        std::function<void(FakeSchwabService&)> script;
        const char* stage;  // reached before Stop
    };
    const Case cases[] = {
        {"token request hangs", [](FakeSchwabService& s) { s.QueueTokenReply(HttpReply{.hangBeforeReply = true}); },
         "token_refresh_check_started"},
        {"quote request hangs",
         [](FakeSchwabService& s) {
             s.SetHttpOverride([](const vantora::test::ReceivedHttpRequest& request) -> std::optional<HttpReply> {
                 if (request.path == "/marketdata/v1/quotes") {
                     return HttpReply{.hangBeforeReply = true};
                 }
                 return std::nullopt;
             });
         },
         "token_refresh_complete"},
        {"subscription unconfirmed",
         [](FakeSchwabService& s) { s.SetStreamerScript({.beforeConfirmation = [](auto&, int) { return false; }}); },
         "streamer_login_confirmed"},
        {"live", [](FakeSchwabService&) {}, "subscriptions_confirmed"},
        {"waiting to retry", [](FakeSchwabService& s) { s.QueueTokenReply(HttpReply{.status = 500}); },
         "automatic_retry_scheduled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSchwabService local(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
        local.SetRefreshToken(vantora::test::SchwabFirstRefresh);
        local.SetSymbol("AAPL", vantora::test::StandardSchwabSymbol(190.5));
        c.script(local);
        SchwabClientHarness client(local);
        client.dependencies.backoff.firstDelay = 30s;
        client.dependencies.backoff.largestDelay = 60s;
        client.Start();
        client.client->SetSymbols({"AAPL"});
        ASSERT_TRUE(client.sink->WaitForStage(c.stage));
        const auto started = std::chrono::steady_clock::now();
        client.client->Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        broker::MarketDataSnapshot snapshot;
        ASSERT_TRUE(client.client->TryGetSnapshot(0, snapshot));
        EXPECT_EQ(snapshot.state, broker::ConnectionStateDisconnected);
    }
}

TEST_F(SchwabClientTest, SymbolListsAndSessionsThatCannotRun) {
    harness.Start();
    harness.client->SetSymbols({"AAPL", "aapl"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError));
    EXPECT_EQ(harness.last.message, "The Schwab ticker symbol is invalid");
    EXPECT_EQ(harness.last.quotes.size(), 2u);
    for (const auto& list :
         std::vector<std::vector<std::string>>{{"AAPL", "AAPL"}, {" AAPL"}, {"BRK  B"}, {std::string(65, 'A')}}) {
        EXPECT_FALSE(broker::IsValidSchwabSymbolList(list)) << list.front();
    }
    EXPECT_TRUE(broker::IsValidSchwabSymbolList({"BRK.B", "BF/B", "A B"}));

    SchwabClientHarness mismatched(service);
    auto session = mismatched.Session(vantora::test::SchwabFirstRefresh);
    session->tokens.refreshToken.assign("a-different-refresh-token");
    session->tokens.refreshExpiry = vantora::test::UnixSecondsNow() + 100;
    mismatched.Start(std::move(session));
    broker::MarketDataSnapshot snapshot;
    ASSERT_TRUE(mismatched.client->TryGetSnapshot(0, snapshot));
    EXPECT_EQ(snapshot.state, ConnectionStateNotConfigured);

    SchwabClientHarness incomplete(service);
    incomplete.dependencies.clock = nullptr;
    EXPECT_THROW(incomplete.Start(), std::invalid_argument);
}

}  // namespace
