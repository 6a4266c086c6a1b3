/*
 * End-to-end tests of SchwabMarketDataClient against FakeSchwabService: from start-up to live
 * quotes, sign-in and streamer failures that end the session, transient failures retried with
 * back-off or Retry-After, dropped and silent streams, token refresh with rotation and keyring
 * saves, day changes that clear shown values, streamer URL checks, and a Stop that returns
 * promptly. Each test drives the client through SetSymbols and observes it through the harness's
 * snapshots, the sink's logged stages, and the fake's counts of requests and logins. Tests that
 * need a differently scripted service build their own local FakeSchwabService and harness, so
 * nothing carries over between cases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "broker/schwab/SchwabClientTestSupport.h"
#include "broker/schwab/SchwabStreamerMessages.h"
#include "support/WaitFor.h"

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

// The same symbols, trading statuses and values, slot by slot.
bool SameValues(const std::vector<broker::Quote>& a, const std::vector<broker::Quote>& b) {
    // Quotes are compared in order, slot by slot up to StoredQuoteFieldCount. Integer fields are
    // compared with AsInteger and others with exact AsDouble equality. Two absent values count as
    // equal whatever they hold.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].symbol != b[i].symbol || a[i].status != b[i].status) {
            return false;
        }
        for (std::size_t slot = 0; slot < broker::StoredQuoteFieldCount; ++slot) {
            const auto field = static_cast<QuoteField>(slot);
            const broker::QuoteValue& x = a[i][field];
            const broker::QuoteValue& y = b[i][field];
            const bool equal =
                broker::IsIntegerField(field) ? x.AsInteger() == y.AsInteger() : x.AsDouble() == y.AsDouble();
            if (x.present != y.present || (x.present && !equal)) {
                return false;
            }
        }
    }
    return true;
}

// True as soon as any value of any quote is present; an empty list gives false.
bool AnyValue(const std::vector<broker::Quote>& quotes) {
    for (const broker::Quote& quote : quotes) {
        for (const broker::QuoteValue& value : quote.values) {
            if (value.present) {
                return true;
            }
        }
    }
    return false;
}

// State, message and the first symbol's last price, previous close and 52-week range, as shown.
std::string Describe(const broker::MarketDataSnapshot& snapshot) {
    // The state is printed as its number, and absent fields are printed as "-".
    std::string line = std::to_string(snapshot.state) + " '" + snapshot.message + "'";
    if (!snapshot.quotes.empty()) {
        const broker::Quote& quote = snapshot.quotes.front();
        line += " " + quote.symbol;
        for (const auto field :
             {QuoteField::Last, QuoteField::PreviousClose, QuoteField::FiftyTwoWeekHigh, QuoteField::FiftyTwoWeekLow}) {
            line += " " + std::string(broker::QuoteFieldLabel(field)) + "=" +
                    (quote[field].present ? std::to_string(quote[field].AsDouble()) : std::string("-"));
        }
    }
    return line;
}

class SchwabClientTest : public ::testing::Test {
protected:
    // The service is declared before the harness and so is built first; the harness constructor
    // reads its certificate authority and origin.
    SchwabClientTest() : service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret), harness(service) {
        service.SetRefreshToken(vantora::test::SchwabFirstRefresh);
        service.SetSymbol("AAPL", vantora::test::StandardSchwabSymbol(190.5));
        service.SetSymbol("MSFT", vantora::test::StandardSchwabSymbol(410.25));
    }

    // Starts the client on AAPL and MSFT and waits until they are live.
    void StartLive() {
        harness.Start();
        harness.client->SetSymbols({"AAPL", "MSFT"});
        // A failed ASSERT here ends only this helper; the calling test keeps running.
        ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    }

    // Drops the live stream while the quote request is answered 503 twice, and waits until the client is
    // live again; every snapshot shown in between must pass `expected`. Returns a line for each of them.
    std::string ReconnectAgainstABusyService(const std::function<bool(const broker::MarketDataSnapshot&)>& expected,
                                             bool& allExpected) {
        // fetch_sub gives the first two quote requests a value above zero, so both get 503. Later
        // requests fall through to the fake's normal answer while the counter goes negative, which
        // the check below accepts as all busy answers being used.
        std::atomic<int> busyAnswers{2};
        // The override captures locals by reference, so it is cleared before the function returns.
        service.SetHttpOverride([&](const vantora::test::ReceivedHttpRequest& request) -> std::optional<HttpReply> {
            if (request.path == "/marketdata/v1/quotes" && busyAnswers.fetch_sub(1) > 0) {
                return HttpReply{.status = 503, .body = "unavailable"};
            }
            return std::nullopt;
        });
        std::string lines;
        allExpected = true;
        bool busyShown = false;
        // Closing the stream with 1001 drops it and starts the reconnect.
        const auto peer = service.WaitForStreamer();
        EXPECT_NE(peer, nullptr);
        if (peer) {
            peer->Close(1001);
        }
        // A live snapshot ends the wait only after some in-between snapshot was recorded, so a
        // live `last` left from before the drop does not end it at once.
        EXPECT_TRUE(harness.WaitFor([&](const broker::MarketDataSnapshot& snapshot) {
            if (snapshot.state == ConnectionStateLive) {
                return !lines.empty();
            }
            lines += "\n  " + Describe(snapshot);
            busyShown |= snapshot.message == "Schwab quote request returned HTTP status 503";
            // Every in-between snapshot must be connecting and pass `expected`; a single miss
            // clears the flag.
            allExpected &= snapshot.state == ConnectionStateConnecting && expected(snapshot);
            return false;
        })) << harness.last.message;
        EXPECT_TRUE(busyShown);
        EXPECT_LE(busyAnswers.load(), 0);
        service.SetHttpOverride({});
        return lines;
    }

    FakeSchwabService service;
    SchwabClientHarness harness;
};

TEST_F(SchwabClientTest, BootstrapsToLiveWithTheFixturesValuesAndSavesTheRotatedRefreshToken) {
    StartLive();
    // MSFT's bid size of 700 can only come from the stream, so this waits until level-one data has
    // arrived.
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
    // The REST ask size of 5 is scaled to 500 shares, as the stream's sizes are.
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
    // Two quote requests and four price-history requests are counted over the whole start-up.
    EXPECT_EQ(service.RequestsTo("/marketdata/v1/quotes"), 2u);
    EXPECT_EQ(service.RequestsTo("/marketdata/v1/pricehistory"), 4u);

    // Stopping first keeps new sink entries from arriving while they are scanned. No logged
    // message may contain a token, the app credentials, or an authorization scheme word.
    harness.client->Stop();
    std::vector<std::string> secrets = {vantora::test::SchwabFirstRefresh,
                                        service.CurrentRefreshToken(),
                                        vantora::test::SchwabAppKey,
                                        vantora::test::SchwabAppSecret,
                                        "Bearer",
                                        "Basic"};
    const auto accessTokens = service.IssuedAccessTokens();
    ASSERT_FALSE(accessTokens.empty());
    secrets.insert(secrets.end(), accessTokens.begin(), accessTokens.end());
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
    // ZZZZ is not defined in the fake service, so only AAPL gets values.
    harness.client->SetSymbols({"AAPL", "ZZZZ"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    ASSERT_EQ(harness.last.quotes.size(), 2u);
    EXPECT_TRUE(harness.last.quotes[0][QuoteField::Last].present);
    EXPECT_EQ(harness.last.quotes[1].symbol, "ZZZZ");
    EXPECT_FALSE(harness.last.quotes[1][QuoteField::Last].present);
    EXPECT_FALSE(harness.last.quotes[1][QuoteField::PreviousClose].present);
    ASSERT_TRUE(harness.sink->WaitForStage("unknown_symbol"));
    // Re-reads the sink on each call, so later checks see any new entries.
    const auto unknown = [&] {
        std::vector<vantora::test::RecordedEntry> found;
        for (const auto& entry : harness.sink->Entries()) {
            if (entry.stage == "unknown_symbol") {
                found.push_back(entry);
            }
        }
        return found;
    };
    ASSERT_EQ(unknown().size(), 1u);
    EXPECT_EQ(unknown()[0].symbol, "ZZZZ");
    EXPECT_NE(unknown()[0].message.find("ZZZZ"), std::string::npos) << unknown()[0].message;

    // A reconnect of the same list bootstraps again without saying it twice.
    auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);
    peer->Close(1001);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateConnecting));
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    // The reconnect logs no second unknown_symbol entry for the same list.
    EXPECT_EQ(unknown().size(), 1u);
}

TEST_F(SchwabClientTest, SignInProblemsEndInNotConfiguredWithoutRetrying) {
    struct Case {
        const char* name;
        std::function<void(FakeSchwabService&)> script;
        const char* text;
    };
    // Each case scripts a fresh local service into a sign-in failure. A single token request and
    // no scheduled retry show the failure was treated as final.
    const Case cases[] = {
        {"refresh token refused", [](FakeSchwabService& s) { s.SetRefreshToken("another-token"); },
         "Charles Schwab sign-in is required"},
        {"401 right after the refresh",
         [](FakeSchwabService& s) {
             s.SetRefreshToken(vantora::test::SchwabFirstRefresh);
             // The refresh succeeds, but the first authorized call answers 401.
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
    // A refresh expiry one second in the past stops the client before it sends any token request.
    auto session = expired.Session(vantora::test::SchwabFirstRefresh);
    session->credentials.refreshExpiry = vantora::test::UnixSecondsNow() - 1;
    expired.Start(std::move(session));
    expired.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(expired.WaitForState(ConnectionStateNotConfigured));
    EXPECT_EQ(service.TokenRequests(), 0u);
}

TEST_F(SchwabClientTest, ARefreshTokenThatRunsOutWhileLiveEndsTheSessionWithoutAsking) {
    // Live on an access token and a refresh token that both run out when the test moves the client's clock
    // on, however long the start takes.
    const auto clock = std::make_shared<vantora::test::SteppedSchwabClock>();
    // The stepped clock is installed before Start, so the client reads time from it throughout.
    harness.dependencies.clock = clock;
    // The access token is good for 90 s and the refresh token for 30 s; advancing the clock by 30
    // s lets the refresh token run out whatever the start-up took.
    auto session = harness.Session(vantora::test::SchwabFirstRefresh, service.IssueAccessToken(),
                                   vantora::test::UnixSecondsNow() + 90);
    session->credentials.refreshExpiry = vantora::test::UnixSecondsNow() + 30;
    harness.Start(std::move(session));
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);
    clock->Advance(30s);
    // The heartbeat carries the advanced time in milliseconds and prompts the client to check its
    // tokens while live.
    peer->Send(FakeSchwabService::Heartbeat(static_cast<std::uint64_t>(*clock->Now()) * 1000));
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
    // Only the first token reply is a 503; the service answers later ones normally.
    service.QueueTokenReply(HttpReply{.status = 503, .body = "unavailable"});
    std::atomic<int> quoteAnswers{0};
    service.SetHttpOverride([&](const vantora::test::ReceivedHttpRequest& request) -> std::optional<HttpReply> {
        // The post-increment answers only the first quote request with 429.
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
            // retryAt must be set, which shows the retry's time while the failure is on screen.
            return s.state == ConnectionStateConnecting && s.message == text && s.retryAt;
        })) << text;
    }
    // Passing failures are not logged at the error stage; each is logged once as a scheduled
    // retry.
    EXPECT_EQ(harness.sink->CountStage("error"), 0u);
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    EXPECT_EQ(harness.sink->CountStage("automatic_retry_scheduled"), 2u);
}

TEST_F(SchwabClientTest, CodeTwelveIsFinalAndShown) {
    StartLive();
    // A second connection of the same login takes the stream over.
    SchwabClientHarness other(service);
    // The second client uses the same login's current refresh token and a fresh access token, so
    // it goes straight to the streamer and takes over.
    other.Start(other.Session(service.CurrentRefreshToken(), service.IssueAccessToken(),
                              vantora::test::UnixSecondsNow() + 1800));
    other.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError));
    EXPECT_EQ(harness.last.message, "Another Schwab Streamer connection of the same login took over");
    // No retryAt and no scheduled retry or reconnect: the takeover ends the session.
    EXPECT_FALSE(harness.last.retryAt);
    EXPECT_EQ(harness.sink->CountStage("streamer_connection_taken_over"), 1u);
    EXPECT_EQ(harness.sink->CountStage("automatic_retry_scheduled"), 0u);
    EXPECT_EQ(harness.sink->CountStage("automatic_reconnect_scheduled"), 0u);
    ASSERT_TRUE(other.WaitForState(ConnectionStateLive));
}

TEST_F(SchwabClientTest, ALoginDeniedIsFinal) {
    // The fake's streamer denies the login; its code appears in the shown message.
    service.SetStreamerScript({.loginCode = broker::StreamerCodeLoginDenied});
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError));
    EXPECT_EQ(harness.last.message, "Charles Schwab Streamer returned code 3");
    harness.client->Stop();
    EXPECT_EQ(harness.sink->CountStage("automatic_retry_scheduled"), 0u);
}

TEST_F(SchwabClientTest, DroppedAndSilentStreamsReconnectWithGrowingWaits) {
    // With a 1.5 s silence limit, a stream that goes quiet is dropped and reconnected.
    harness.dependencies.streamSilenceLimit = 1500ms;
    StartLive();
    auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);

    auto dropAndTime = [&](const std::function<void()>& drop) {
        // Each drop must cost exactly one new streamer login.
        const std::size_t logins = service.StreamerLogins();
        const auto started = std::chrono::steady_clock::now();
        drop();
        EXPECT_TRUE(harness.WaitFor([](const auto& s) {
            return s.state == ConnectionStateConnecting &&
                   s.message == "Reconnecting to Charles Schwab after a stream interruption" && s.retryAt;
        }));
        EXPECT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
        EXPECT_EQ(service.StreamerLogins(), logins + 1);
        // The peer captured by reference is replaced with the new stream, so the next drop acts on
        // it.
        peer = service.WaitForStreamer();
        return std::chrono::steady_clock::now() - started;
    };
    // The first drop is a close; the second is only silence, which the client must notice by
    // itself.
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

// Every symbol's values, its previous close and 52-week range included, stay on screen while a reconnect
// waits out a busy service, until the new session is live.
TEST_F(SchwabClientTest, AReconnectAgainstABusyServiceKeepsEachSymbolsValuesUntilLive) {
    StartLive();
    ASSERT_TRUE(harness.WaitFor([](const auto& snapshot) {
        return snapshot.quotes.size() == 2 && snapshot.quotes[1][QuoteField::BidSize].AsInteger() == 700u;
    })) << "the streamed level-one values";
    const std::vector<broker::Quote> before = harness.last.quotes;
    // The compared fields must be present beforehand, or keeping them would prove nothing.
    for (const auto field : {QuoteField::Last, QuoteField::PreviousClose, QuoteField::FiftyTwoWeekHigh,
                             QuoteField::FiftyTwoWeekLow, QuoteField::BidSize}) {
        ASSERT_TRUE(before[0][field].present && before[1][field].present) << broker::QuoteFieldLabel(field);
    }
    bool kept = false;
    const auto shown = ReconnectAgainstABusyService(
        [&](const broker::MarketDataSnapshot& snapshot) { return SameValues(snapshot.quotes, before); }, kept);
    // Built only so Describe can print the values from before the drop next to the ones shown
    // during the reconnect.
    broker::MarketDataSnapshot live;
    live.state = ConnectionStateLive;
    live.quotes = before;
    EXPECT_TRUE(kept) << "before: " << Describe(live) << shown;
    EXPECT_TRUE(harness.last.quotes[0][QuoteField::PreviousClose].present);
}

// While a reconnect waits, the values shown before it stay on screen on the same New York day, and none of
// them once the day has moved on; the wait is long, so the test sees what it shows.
TEST_F(SchwabClientTest, AReconnectOnALaterNewYorkDayCarriesNoValuesOfTheEarlierDay) {
    const struct {
        const char* day;
        std::chrono::hours advance;
        bool kept;
    } days[] = {{"the same day", 0h, true}, {"the next day", 24h, false}};
    for (const auto& c : days) {
        SCOPED_TRACE(c.day);
        FakeSchwabService local(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
        local.SetRefreshToken(vantora::test::SchwabFirstRefresh);
        local.SetSymbol("AAPL", vantora::test::StandardSchwabSymbol(190.5));
        SchwabClientHarness client(local);
        const auto clock = std::make_shared<vantora::test::SteppedSchwabClock>();
        client.dependencies.clock = clock;
        // A ten-minute back-off holds the client in the connecting state while the test inspects
        // it.
        client.dependencies.backoff.firstDelay = 10min;
        client.dependencies.backoff.largestDelay = 10min;
        client.Start();
        client.client->SetSymbols({"AAPL"});
        ASSERT_TRUE(client.WaitForState(ConnectionStateLive)) << client.last.message;
        ASSERT_TRUE(client.last.quotes[0][QuoteField::PreviousClose].present);
        const auto peer = local.WaitForStreamer();
        ASSERT_NE(peer, nullptr);
        // The clock moves before the drop, so the reconnect already sees the new day.
        clock->Advance(c.advance);
        peer->Close(1001);
        ASSERT_TRUE(client.WaitFor([](const auto& s) {
            return s.state == ConnectionStateConnecting &&
                   s.message == "Reconnecting to Charles Schwab after a stream interruption";
        }));
        EXPECT_EQ(AnyValue(client.last.quotes), c.kept) << Describe(client.last);
        if (c.kept) {
            EXPECT_TRUE(client.last.quotes[0][QuoteField::PreviousClose].present) << Describe(client.last);
        }
        client.client->Stop();
    }

    // Nor does any retry of the new day's session while it waits out a busy service.
    const auto clock = std::make_shared<vantora::test::SteppedSchwabClock>();
    // The fixture's harness gets its own stepped clock before StartLive, so the 24 h advance
    // reaches its client.
    harness.dependencies.clock = clock;
    StartLive();
    ASSERT_TRUE(harness.last.quotes[0][QuoteField::PreviousClose].present);
    clock->Advance(24h);
    bool empty = false;
    const auto shown = ReconnectAgainstABusyService(
        [](const broker::MarketDataSnapshot& snapshot) { return !AnyValue(snapshot.quotes); }, empty);
    EXPECT_TRUE(empty) << shown;
    EXPECT_TRUE(harness.last.quotes[0][QuoteField::Last].present) << "the new day's own values once live";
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
        // Waits for a snapshot with retryAt, the sign that the message failed and a retry is
        // pending.
        ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.retryAt.has_value(); }));
        EXPECT_EQ(harness.last.state, ConnectionStateConnecting);
        EXPECT_EQ(harness.last.message, c.text);
        ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    }
}

TEST_F(SchwabClientTest, HeartbeatRefreshesBeforeExpiryAndUsesTheRotatedToken) {
    // The session's token falls due when the test moves the client's clock on, however long the start takes;
    // from then on every token issued is due a second later, so every heartbeat refreshes it.
    const auto clock = std::make_shared<vantora::test::SteppedSchwabClock>();
    harness.dependencies.clock = clock;
    // Every token issued from now on expires 61 s after issue, so each heartbeat finds it due.
    service.SetAccessTokenLifetime(61s);
    harness.Start(harness.Session(vantora::test::SchwabFirstRefresh, service.IssueAccessToken(),
                                  vantora::test::UnixSecondsNow() + 90));
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateLive)) << harness.last.message;
    ASSERT_EQ(service.TokenRequests(), 0u);
    auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);
    clock->Advance(30s);

    // Sends heartbeats every 20 ms until the service has seen the given number of token requests,
    // giving up after 20 s.
    const auto heartbeatUntil = [&](std::size_t tokenRequests) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (service.TokenRequests() < tokenRequests && std::chrono::steady_clock::now() < deadline) {
            peer->Send(FakeSchwabService::Heartbeat(static_cast<std::uint64_t>(*clock->Now()) * 1000));
            std::this_thread::sleep_for(20ms);
        }
        return service.TokenRequests() >= tokenRequests;
    };
    ASSERT_TRUE(heartbeatUntil(1));
    // The save runs apart from the refresh, so the test waits for it to begin.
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
    // One streamer login over the whole test shows that no refresh, failed or not, reopened the
    // stream.
    EXPECT_EQ(service.StreamerLogins(), 1u) << "the stream stayed open throughout";
    EXPECT_EQ(harness.sink->CountStage("automatic_retry_scheduled"), 0u);
}

// Seen: a token refresh that began as the program quit was cut off; Schwab had rotated the refresh token in the
// answer that never arrived, and the next start asked for a sign-in with nothing in the log. A stop that cuts a
// refresh off says the new token may be lost; a stop with no refresh under way says nothing of the kind.
TEST_F(SchwabClientTest, AStopThatCutsOffATokenRefreshSaysTheTokenMayBeLost) {
    for (const bool underWay : {true, false}) {
        SCOPED_TRACE(underWay ? "a refresh under way" : "no refresh under way");
        FakeSchwabService local(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
        local.SetRefreshToken(vantora::test::SchwabFirstRefresh);
        local.SetSymbol("AAPL", vantora::test::StandardSchwabSymbol(190.5));
        SchwabClientHarness client(local);
        // The session's token falls due when the test moves the client's clock on, however long the start takes.
        const auto clock = std::make_shared<vantora::test::SteppedSchwabClock>();
        client.dependencies.clock = clock;
        client.Start(client.Session(vantora::test::SchwabFirstRefresh, local.IssueAccessToken(),
                                    vantora::test::UnixSecondsNow() + 90));
        client.client->SetSymbols({"AAPL"});
        ASSERT_TRUE(client.WaitForState(ConnectionStateLive)) << client.last.message;
        ASSERT_EQ(local.TokenRequests(), 0u);
        if (underWay) {
            // The token request hangs without an answer, so the refresh is still in progress when
            // Stop is called.
            local.QueueTokenReply(HttpReply{.hangBeforeReply = true});
            // Advancing 30 s makes the 90 s access token due, so the heartbeats below trigger the
            // refresh.
            clock->Advance(30s);
            auto peer = local.WaitForStreamer();
            ASSERT_NE(peer, nullptr);
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (local.TokenRequests() < 1 && std::chrono::steady_clock::now() < deadline) {
                peer->Send(FakeSchwabService::Heartbeat(static_cast<std::uint64_t>(*clock->Now()) * 1000));
                std::this_thread::sleep_for(20ms);
            }
            ASSERT_EQ(local.TokenRequests(), 1u);
        }
        client.client->Stop();
        EXPECT_EQ(client.sink->CountStage("token_refresh_cut_off"), underWay ? 1u : 0u);
    }
}

TEST_F(SchwabClientTest, ARotatedTokenIsSavedWithoutHoldingUpTheUiThread) {
    // Every save now waits until Release, with a 30 s limit.
    harness.persistence->Hold();
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    // Once a save has entered, the keyring is stuck, and the calls below must return without it
    // finishing.
    ASSERT_TRUE(harness.persistence->WaitForEntered(1));
    // The keyring is stuck; the window's calls return while it still holds the save.
    broker::MarketDataSnapshot snapshot;
    harness.client->TryGetSnapshot(0, snapshot);
    harness.client->SetSymbols({"AAPL", "MSFT"});
    // The save is still held, so no token has been recorded yet.
    EXPECT_TRUE(harness.persistence->Saved().empty()) << "a call waited for the keyring";
    harness.persistence->Release();
    // The superseded session's rotation is kept, so the next session's refresh token still works.
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.state == ConnectionStateLive && s.quotes.size() == 2; }))
        << harness.last.message;
    // The first saved token is the fake's current one, so the rotation from the superseded session
    // was kept.
    EXPECT_EQ(harness.persistence->Saved().front(), service.CurrentRefreshToken());

    // Stopping (and destroying) a client while its save is stuck returns at once; the save still lands.
    FakeSchwabService local(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    local.SetRefreshToken(vantora::test::SchwabFirstRefresh);
    local.SetSymbol("AAPL", vantora::test::StandardSchwabSymbol(190.5));
    SchwabClientHarness stopped(local);
    stopped.persistence->Hold();
    stopped.Start();
    stopped.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(stopped.persistence->WaitForEntered(1));
    stopped.client->Stop();
    // Destroying the client does not end the save; the saver held in the harness's dependencies
    // outlives it.
    stopped.client.reset();
    EXPECT_TRUE(stopped.persistence->Saved().empty()) << "Stop waited for the keyring";
    stopped.persistence->Release();
    ASSERT_TRUE(stopped.persistence->WaitForSaved(1));
    EXPECT_EQ(stopped.persistence->Saved(), std::vector<std::string>{local.CurrentRefreshToken()});
}

// Schwab answers most refreshes with the refresh token it was given: two simulated hours of refreshes
// write nothing to the keyring.
TEST_F(SchwabClientTest, AnUnchangedRefreshTokenIsNeverSaved) {
    service.SetRotateRefreshToken(false);
    const auto clock = std::make_shared<vantora::test::SteppedSchwabClock>();
    harness.dependencies.clock = clock;
    StartLive();
    auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);
    // The fake keeps the refresh token unchanged. Each 29 min advance makes the access token due,
    // so each step must add exactly one token request, from the 2nd to the 5th.
    for (std::size_t refreshes = 2; refreshes <= 5; ++refreshes) {
        clock->Advance(29min);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (service.TokenRequests() < refreshes && std::chrono::steady_clock::now() < deadline) {
            peer->Send(FakeSchwabService::Heartbeat(static_cast<std::uint64_t>(*clock->Now()) * 1000));
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(service.TokenRequests(), refreshes);
    }
    ASSERT_TRUE(harness.sink->WaitForStage("token_refresh_complete", 5));
    EXPECT_EQ(harness.last.state, ConnectionStateLive);
    // Since the token never changed, the keyring must not have been written at all.
    EXPECT_TRUE(harness.persistence->Saved().empty()) << harness.persistence->Saved().size() << " keyring writes";
    EXPECT_EQ(harness.sink->CountStage("rotated_token_save_failed"), 0u);
}

TEST_F(SchwabClientTest, ARotatedTokenThatCannotBeSavedStaysInUseAndIsSavedLater) {
    // Every save fails from here on. RecordingPersistence still records each attempt, so Saved()
    // counts tries.
    harness.persistence->FailSaves();
    // Every access token is due a second after it is issued, so each heartbeat refreshes and rotates.
    service.SetAccessTokenLifetime(61s);
    harness.Start();
    harness.client->SetSymbols({"AAPL"});
    ASSERT_TRUE(harness.WaitFor([](const auto& s) {
        return s.state == ConnectionStateLive && s.message == "Saving the rotated Schwab refresh token failed";
    })) << harness.last.state
        << " " << harness.last.message;
    ASSERT_TRUE(harness.sink->WaitForStage("rotated_token_save_failed"));
    auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);
    const auto heartbeatUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            peer->Send(
                FakeSchwabService::Heartbeat(static_cast<std::uint64_t>(vantora::test::UnixSecondsNow()) * 1000));
            std::this_thread::sleep_for(20ms);
        }
        return done();
    };
    // The next refresh is accepted only with the rotated token the keyring refused.
    ASSERT_TRUE(heartbeatUntil([&] { return harness.sink->CountStage("token_refresh_complete") >= 2; }));
    EXPECT_EQ(harness.last.state, ConnectionStateLive) << harness.last.message;
    // Three recorded attempts show the failed save was tried again.
    ASSERT_TRUE(heartbeatUntil([&] { return harness.persistence->Saved().size() >= 3; })) << "tried again";

    // Saves succeed again, and the next attempt should clear the save-failure message.
    harness.persistence->FailSaves(false);
    ASSERT_TRUE(heartbeatUntil([&] { return harness.sink->CountStage("rotated_token_saved") >= 1; }));
    ASSERT_TRUE(harness.WaitFor([](const auto& s) { return s.state == ConnectionStateLive && s.message.empty(); }))
        << harness.last.message;
    EXPECT_EQ(service.StreamerLogins(), 1u) << "the stream stayed open throughout";
    EXPECT_EQ(harness.sink->CountStage("token_refresh_commit_failed"), 0u);
}

TEST_F(SchwabClientTest, ARetryWaitsForTheServersRetryAfter) {
    const struct {
        const char* name;
        const char* path;
        const char* retryAfter;
    } cases[] = {{"token refresh", "/v1/oauth/token", "2"}, {"quote request", "/marketdata/v1/quotes", "0000000002"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets this 429 once, on the token request or on the first quote request, and
        // the client must wait out Retry-After before retrying.
        const HttpReply busy{.status = 429, .headers = {{"Retry-After", c.retryAfter}}, .body = R"({"errors":[]})"};
        FakeSchwabService local(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
        local.SetRefreshToken(vantora::test::SchwabFirstRefresh);
        local.SetSymbol("AAPL", vantora::test::StandardSchwabSymbol(190.5));
        std::atomic<int> quoteAnswers{0};
        if (std::string_view(c.path) == "/v1/oauth/token") {
            local.QueueTokenReply(busy);
        } else {
            local.SetHttpOverride([&](const vantora::test::ReceivedHttpRequest& request) -> std::optional<HttpReply> {
                if (request.path == "/marketdata/v1/quotes" && quoteAnswers++ == 0) {
                    return busy;
                }
                return std::nullopt;
            });
        }
        SchwabClientHarness client(local);
        client.Start();
        client.client->SetSymbols({"AAPL"});
        ASSERT_TRUE(client.WaitForState(ConnectionStateLive)) << client.last.message;
        client.client->Stop();
        // The gap between the refused request and its retry: the back-off alone waits 0.1-0.2 s.
        std::vector<std::chrono::steady_clock::time_point> arrivals;
        for (const auto& request : local.Requests()) {
            if (request.path == c.path) {
                arrivals.push_back(request.at);
            }
        }
        ASSERT_GE(arrivals.size(), 2u);
        // The second request to the same path came at least two seconds after the first.
        EXPECT_GE(arrivals[1] - arrivals[0], 2s);
    }
}

TEST_F(SchwabClientTest, StreamerUrlsTheTransportCannotOpenAreFinal) {
    const std::string port = std::to_string(service.Server().Port());
    // The first three are accepted: an upper-case scheme, an already encoded query with a
    // fragment, and an IP literal. The rest are refused: another scheme, characters not allowed
    // unencoded, raw brackets, a bad host literal, an out-of-range port, and user info.
    const struct {
        std::string url;
        bool live;
    } cases[] = {
        {"WSS://localhost:" + port + "/ws", true},
        {"wss://localhost:" + port + "/ws?session=1&list=%5B1%5D#top", true},
        {"wss://127.0.0.1:" + port + "/ws", true},
        {"https://localhost:" + port + "/ws", false},
        {"wss://local<host>:" + port + "/ws", false},
        {"wss://localhost:" + port + "/w{s}", false},
        {"wss://localhost:" + port + "/w|s^", false},
        {"wss://localhost:" + port + "/ws?list=[1]", false},
        {"wss://localhost:" + port + "/`ws`", false},
        {"wss://[zz]:" + port + "/ws", false},
        {"wss://localhost:99999/ws", false},
        {"wss://user@localhost:" + port + "/ws", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The fake's own IDs are used, so only the URL differs from case to case.
        const std::string preference = R"({"streamerInfo":[{"streamerSocketUrl":")" + c.url +
                                       R"(","schwabClientCustomerId":")" + std::string(FakeSchwabService::CustomerId) +
                                       R"(","schwabClientCorrelId":")" + std::string(FakeSchwabService::CorrelId) +
                                       R"(","schwabClientChannel":")" + std::string(FakeSchwabService::Channel) +
                                       R"(","schwabClientFunctionId":")" + std::string(FakeSchwabService::FunctionId) +
                                       R"("}]})";
        service.SetHttpOverride(
            [preference](const vantora::test::ReceivedHttpRequest& request) -> std::optional<HttpReply> {
                if (request.path == "/trader/v1/userPreference") {
                    return HttpReply{.headers = {{"Content-Type", "application/json"}}, .body = preference};
                }
                return std::nullopt;
            });
        SchwabClientHarness client(service);
        client.Start(client.Session(service.CurrentRefreshToken(), service.IssueAccessToken(),
                                    vantora::test::UnixSecondsNow() + 1800));
        client.client->SetSymbols({"AAPL"});
        if (c.live) {
            EXPECT_TRUE(client.WaitForState(ConnectionStateLive)) << client.last.message;
        } else {
            ASSERT_TRUE(client.WaitForState(ConnectionStateError));
            EXPECT_EQ(client.last.message, "Charles Schwab returned an invalid Streamer URL");
            // An unusable URL is final, so no retry is scheduled.
            EXPECT_EQ(client.sink->CountStage("automatic_retry_scheduled"), 0u);
        }
        client.client->Stop();
    }
}

TEST_F(SchwabClientTest, AStoppedStreamSaysGoodbye) {
    StartLive();
    auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);
    harness.client->Stop();
    // WaitForEnd returns the close code, here the normal-closure code 1000.
    EXPECT_EQ(peer->WaitForEnd(5s), std::optional<std::uint16_t>(1000)) << "a close frame with code 1000";
}

// The streamer holds its answers to the close frames: neither a new list nor Stop may wait for one, so
// each returns while the stream it ended is still open, awaiting the answer. Once answered, every stream
// has said goodbye.
TEST_F(SchwabClientTest, NewListsAndStopNeverWaitForTheStreamersCloseAnswer) {
    // The fake server stops answering close frames, so each closed stream stays open, waiting for
    // its answer.
    service.Server().AnswerCloseFrames(false);
    // Far beyond anything load adds: a call that waited for the answer would return only after this.
    auto transport = vantora::platform::linux::DefaultTransportDependencies();
    transport.closeTimeout = 60s;
    SchwabClientHarness held(service, transport);
    held.Start();
    const std::vector<std::string> lists[] = {{"AAPL"}, {"MSFT"}};
    std::vector<std::shared_ptr<vantora::test::WebSocketPeer>> peers;
    // True when no stream exists yet, or when the newest one has not ended; a zero wait checks
    // without blocking.
    const auto awaitingItsAnswer = [&peers] { return peers.empty() || !peers.back()->WaitForEnd(0ms); };
    for (std::size_t i = 0; i < 10; ++i) {
        // Alternating the lists makes each SetSymbols replace the running stream.
        const auto& list = lists[i % 2];
        held.client->SetSymbols(list);
        ASSERT_TRUE(awaitingItsAnswer()) << "SetSymbols call " << i << " waited for the close answer";
        peers.push_back(service.WaitForStreamer());
        ASSERT_TRUE(peers.back());
        ASSERT_TRUE(held.WaitFor([&list](const auto& s) {
            return s.state == ConnectionStateLive && s.quotes.size() == 1 && s.quotes[0].symbol == list[0];
        })) << held.last.message;
    }
    held.client->Stop();
    EXPECT_TRUE(awaitingItsAnswer()) << "Stop waited for the close answer";
    for (const auto& peer : peers) {
        peer->Close(1000);  // the late answer
        // After the late answer, each stream ends with code 1000.
        EXPECT_EQ(peer->WaitForEnd(30s), std::optional<std::uint16_t>(1000));
    }
}

TEST_F(SchwabClientTest, StopReturnsQuicklyInEveryPhase) {
    struct Case {
        const char* name;
        std::function<void(FakeSchwabService&)> script;
        const char* stage;  // reached before Stop
    };
    // Each case stops the client in a different phase, marked by the sink stage reached just
    // before Stop.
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
        // Every wait a stop could be caught in lasts minutes, far beyond the bound below.
        auto transport = vantora::platform::linux::DefaultTransportDependencies();
        // Connect and response timeouts of ten minutes, so a Stop that waited on one would fail
        // the time bound.
        transport.connectTimeout = transport.responseTimeout = 10min;
        SchwabClientHarness client(local, transport);
        client.dependencies.streamSilenceLimit = 10min;
        client.dependencies.backoff.firstDelay = 10min;
        client.dependencies.backoff.largestDelay = 10min;
        client.Start();
        client.client->SetSymbols({"AAPL"});
        ASSERT_TRUE(client.sink->WaitForStage(c.stage));
        const auto started = std::chrono::steady_clock::now();
        client.client->Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - started, vantora::test::PromptReturn);
        broker::MarketDataSnapshot snapshot;
        // After Stop, the snapshot since version 0 shows the client disconnected.
        ASSERT_TRUE(client.client->TryGetSnapshot(0, snapshot));
        EXPECT_EQ(snapshot.state, broker::ConnectionStateDisconnected);
    }
}

TEST_F(SchwabClientTest, SymbolListsAndSessionsThatCannotRun) {
    harness.Start();
    // Lower-case "aapl" makes the list invalid, yet the snapshot still has one slot for each
    // requested symbol.
    harness.client->SetSymbols({"AAPL", "aapl"});
    ASSERT_TRUE(harness.WaitForState(ConnectionStateError));
    EXPECT_EQ(harness.last.message, "The Schwab ticker symbol is invalid");
    EXPECT_EQ(harness.last.quotes.size(), 2u);
    // Refused: a duplicate symbol, a leading space, a double space, and a 65-character symbol.
    // Accepted: a dot, a slash and a single inner space.
    for (const auto& list :
         std::vector<std::vector<std::string>>{{"AAPL", "AAPL"}, {" AAPL"}, {"BRK  B"}, {std::string(65, 'A')}}) {
        EXPECT_FALSE(broker::IsValidSchwabSymbolList(list)) << list.front();
    }
    EXPECT_TRUE(broker::IsValidSchwabSymbolList({"BRK.B", "BF/B", "A B"}));

    SchwabClientHarness mismatched(service);
    auto session = mismatched.Session(vantora::test::SchwabFirstRefresh);
    // The tokens' refresh token differs from the credentials' one, and the client reports not
    // configured as soon as it is built.
    session->tokens.refreshToken.assign("a-different-refresh-token");
    session->tokens.refreshExpiry = vantora::test::UnixSecondsNow() + 100;
    mismatched.Start(std::move(session));
    broker::MarketDataSnapshot snapshot;
    ASSERT_TRUE(mismatched.client->TryGetSnapshot(0, snapshot));
    EXPECT_EQ(snapshot.state, ConnectionStateNotConfigured);

    SchwabClientHarness incomplete(service);
    // A client without a clock is refused when it is built.
    incomplete.dependencies.clock = nullptr;
    EXPECT_THROW(incomplete.Start(), std::invalid_argument);
}

}  // namespace
