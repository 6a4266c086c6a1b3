#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "broker/BrokerTransport.h"
#include "broker/JsonReader.h"
#include "broker/SocketInbox.h"
#include "broker/StoppableRegistry.h"
#include "broker/schwab/SchwabRestResponses.h"
#include "broker/schwab/SchwabStreamerMessages.h"
#include "broker/schwab/SchwabStreamerRequests.h"
#include "broker/schwab/SchwabTestTime.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "support/FakeSchwabService.h"

namespace {

namespace broker = vantora::broker;
using broker::transport::HttpMethod;
using broker::transport::HttpRequestMessage;
using broker::transport::SocketInbox;
using broker::transport::SocketInboxEventKind;
using broker::transport::StoppableRegistry;
using vantora::test::FakeSchwabService;
using vantora::test::FakeSchwabSymbol;
using vantora::test::HttpReply;
using namespace std::chrono_literals;

constexpr const char* AppKey = "fake-app-key";
constexpr const char* AppSecret = "fake-app-secret";
// Base64 of "fake-app-key:fake-app-secret".
constexpr const char* BasicAuthorization = "Basic ZmFrZS1hcHAta2V5OmZha2UtYXBwLXNlY3JldA==";

struct Reply {
    int status = 0;
    std::string body;
};

// The program's own HTTP client and WebSocket against the fake, so the fake is checked on the wire.
class FakeSchwabTest : public ::testing::Test {
protected:
    FakeSchwabTest() : service(AppKey, AppSecret) {
        dependencies = vantora::platform::linux::DefaultTransportDependencies();
        dependencies.additionalCertificateAuthorities = service.CertificateAuthority();
        client = vantora::platform::linux::CreateLinuxHttpClient(dependencies);
    }

    Reply Send(HttpMethod method, const std::string& pathAndQuery, const std::string& authorization,
               const std::string& form = {}) {
        HttpRequestMessage request(method, service.ApiOrigin() + pathAndQuery);
        if (!authorization.empty()) {
            EXPECT_TRUE(request.TryAppendHeader("Authorization", authorization));
        }
        broker::sensitive::SensitiveBuffer content;
        if (!form.empty()) {
            EXPECT_TRUE(content.Assign(form));
            request.SetContent(content.Buffer());
            EXPECT_TRUE(request.TryAppendContentHeader("Content-Type", "application/x-www-form-urlencoded"));
        }
        StoppableRegistry registry;
        std::string error;
        const auto response = broker::transport::AwaitRegisteredOperation(
            client->SendRequestAsync(request), registry, StoppableRegistry::Token, "Schwab test request", error);
        EXPECT_TRUE(response.has_value()) << error;
        if (!response) {
            return {};
        }
        Reply reply{(*response)->StatusCode(), {}};
        EXPECT_TRUE(broker::transport::ReadHttpResponseBody(**response, registry, StoppableRegistry::Token, 1048576,
                                                            "Reading the Schwab test response", reply.body, error,
                                                            false))
            << error;
        return reply;
    }
    Reply Token(const std::string& form, const std::string& authorization = BasicAuthorization) {
        return Send(HttpMethod::Post, "/v1/oauth/token", authorization, form);
    }
    Reply Get(const std::string& pathAndQuery, const std::string& accessToken) {
        return Send(HttpMethod::Get, pathAndQuery, "Bearer " + accessToken);
    }

    FakeSchwabService service;
    vantora::platform::linux::LinuxTransportDependencies dependencies;
    std::unique_ptr<broker::transport::HttpClient> client;
};

std::string Member(const std::string& body, const char* name) {
    return std::string(broker::JsonMemberString(body, name).value_or(""));
}

TEST_F(FakeSchwabTest, TokenGrantsRotationAndRefusals) {
    service.AddAuthorizationCode("code-1", "https://relay.example/schwab");
    const std::string exchange =
        "grant_type=authorization_code&code=code-1&redirect_uri=https%3A%2F%2Frelay.example%2Fschwab";
    Reply reply = Token(exchange);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Member(reply.body, "token_type"), "Bearer");
    EXPECT_EQ(broker::JsonMemberUnsigned(reply.body, "expires_in"), 1800u);
    const std::string firstRefresh = Member(reply.body, "refresh_token");
    EXPECT_EQ(firstRefresh, service.CurrentRefreshToken());
    EXPECT_FALSE(Member(reply.body, "access_token").empty());

    reply = Token(exchange);
    EXPECT_EQ(reply.status, 400) << "a code is good once";
    EXPECT_EQ(Member(reply.body, "error"), "invalid_grant");
    reply = Token("grant_type=refresh_token&refresh_token=" + firstRefresh, "Basic YTpi");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(Member(reply.body, "error"), "invalid_client");

    reply = Token("grant_type=refresh_token&refresh_token=" + firstRefresh);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string rotated = Member(reply.body, "refresh_token");
    EXPECT_NE(rotated, firstRefresh);
    reply = Token("grant_type=refresh_token&refresh_token=" + firstRefresh);
    EXPECT_EQ(reply.status, 400) << "a rotated-out refresh token is refused";
    EXPECT_EQ(Member(reply.body, "error"), "invalid_grant");

    service.SetRotateRefreshToken(false);
    reply = Token("grant_type=refresh_token&refresh_token=" + rotated);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(Member(reply.body, "refresh_token"), rotated);

    service.SetRefreshRefusal(FakeSchwabService::RefreshRefusal::AuthenticationError);
    reply = Token("grant_type=refresh_token&refresh_token=unknown");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(Member(reply.body, "error"), "unsupported_token_type");

    service.QueueTokenReply(HttpReply{.status = 503, .body = "upstream unavailable"});
    reply = Token("grant_type=refresh_token&refresh_token=" + rotated);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(Token("grant_type=refresh_token&refresh_token=" + rotated).status, 200);
    EXPECT_EQ(service.TokenRequests(), 9u);
}

// The sign-in page answers only the registered app and callback, for the code flow; its code is good once.
TEST_F(FakeSchwabTest, AuthorizeRedirectsOnlyTheRegisteredAppAndCallback) {
    service.SetRegisteredCallbackUrl("https://relay.example/schwab");
    const std::string redirect = "&redirect_uri=https%3A%2F%2Frelay.example%2Fschwab";
    const struct {
        std::string query;
        int status;
        const char* error;
    } cases[] = {
        {"client_id=other-key" + redirect + "&response_type=code&state=s", 400, "invalid_client"},
        {"client_id=fake-app-key&redirect_uri=https%3A%2F%2Fother.example%2F&response_type=code&state=s", 400,
         "invalid_request"},
        {"client_id=fake-app-key" + redirect + "&response_type=token&state=s", 400, "unsupported_response_type"},
        {"client_id=fake-app-key" + redirect + "&response_type=code&state=s", 302, ""},
    };
    for (const auto& c : cases) {
        const Reply reply = Send(HttpMethod::Get, "/v1/oauth/authorize?" + c.query, "");
        EXPECT_EQ(reply.status, c.status) << c.query;
        EXPECT_EQ(Member(reply.body, "error"), c.error) << c.query;
    }
    EXPECT_EQ(service.RefusedRequests(), 3u);
    const std::string exchange = "grant_type=authorization_code&code=C0.fake-code-1%40" + redirect;
    EXPECT_EQ(Token(exchange).status, 200);
    EXPECT_EQ(Token(exchange).status, 400);
}

TEST_F(FakeSchwabTest, MarketDataAnswersReadByTheClientsParsers) {
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    service.SetSymbol("AAPL", FakeSchwabSymbol{
                                  .quote = R"("lastPrice":190.6,"bidPrice":190.5,"bidSize":3,"closePrice":189.75)",
                                  .dailyCandles = {FakeSchwabService::Candle(1781236800000, 10, 11, 9, 10.5)},
                                  .minuteCandles = {FakeSchwabService::Candle(now - 2 * 86400000, 10, 11, 9, 10),
                                                    FakeSchwabService::Candle(now - 60000, 10, 12, 9, 11)},
                              });
    const std::string token = service.IssueAccessToken();

    Reply reply = Get("/trader/v1/userPreference", token);
    ASSERT_EQ(reply.status, 200);
    broker::StreamerInfo info;
    ASSERT_EQ(broker::ParseUserPreference(reply.body, info), broker::UserPreferenceParsed);
    EXPECT_EQ(info.socketUrl, service.StreamerUrl());

    reply = Get("/marketdata/v1/quotes?symbols=AAPL%2CZZZZ&fields=quote", token);
    ASSERT_EQ(reply.status, 200);
    broker::Quote aapl("AAPL");
    broker::SchwabQuoteTimes times;
    EXPECT_EQ(broker::ParseQuotesResponse(reply.body, "AAPL", aapl, times), broker::QuotesResponseChanged);
    EXPECT_EQ(aapl[broker::QuoteField::BidSize].AsInteger(), 300u);
    broker::Quote unknown("ZZZZ");
    EXPECT_EQ(broker::ParseQuotesResponse(reply.body, "ZZZZ", unknown, times), broker::QuotesResponseUnknownSymbol);

    std::vector<broker::Candle> candles;
    reply =
        Get("/marketdata/v1/pricehistory?symbol=AAPL&periodType=year&period=1&frequencyType=daily&frequency=1", token);
    ASSERT_EQ(broker::ParsePriceHistory(reply.body, "AAPL", candles), broker::PriceHistoryParsed) << reply.body;
    EXPECT_EQ(candles.size(), 1u);
    reply = Get("/marketdata/v1/pricehistory?symbol=AAPL&periodType=day&frequencyType=minute&frequency=1&startDate=" +
                    std::to_string(now - 86400000) + "&endDate=" + std::to_string(now),
                token);
    ASSERT_EQ(broker::ParsePriceHistory(reply.body, "AAPL", candles), broker::PriceHistoryParsed) << reply.body;
    EXPECT_EQ(candles.size(), 1u) << "only the asked window";

    EXPECT_EQ(Get("/marketdata/v1/quotes?symbols=AAPL", "not-issued").status, 401);
    service.ExpireAccessTokens();
    EXPECT_EQ(Get("/marketdata/v1/quotes?symbols=AAPL", token).status, 401);
    EXPECT_EQ(service.RefusedRequests(), 2u);
}

// A streamer connection wired the way the client wires its socket to an inbox.
struct Streamer {
    explicit Streamer(const vantora::platform::linux::LinuxTransportDependencies& dependencies)
        : inbox(std::make_shared<SocketInbox>("The Schwab", 262144, 1048576, 4096)),
          socket(vantora::platform::linux::CreateLinuxTransportFactory(dependencies)->CreateMessageWebSocket()) {
        socket->SetMaxMessageSize(262144);
        socket->SetMessageReceivedHandler(
            [weak = std::weak_ptr<SocketInbox>(inbox)](const broker::transport::WebSocketMessageEvent& event) {
                broker::transport::ReadWebSocketMessage(weak, event, "Reading the Schwab WebSocket message");
            });
        socket->SetClosedHandler([weak = std::weak_ptr<SocketInbox>(inbox)](std::uint16_t status) {
            if (const auto locked = weak.lock()) {
                locked->CloseWithStatus(status);
            }
        });
    }
    ~Streamer() { socket->Close(); }

    void Connect(const std::string& url) {
        std::string error;
        ASSERT_TRUE(broker::transport::AwaitRegisteredOperation(socket->ConnectAsync(url), registry,
                                                                StoppableRegistry::Token, "Connecting", error))
            << error;
    }
    void Send(std::string_view text) {
        std::string error;
        ASSERT_TRUE(broker::transport::SendWebSocketText(*socket, text, registry, StoppableRegistry::Token, 65536,
                                                         "Sending", error))
            << error;
    }
    // The code of the one response the next message carries.
    std::uint64_t NextResponseCode(const broker::StreamerInfo& info) {
        const auto event = inbox->WaitNext();
        std::vector<broker::StreamerResponse> responses;
        EXPECT_EQ(broker::ParseStreamerResponses(event.text, info.correlId, responses), broker::StreamerResponsesParsed)
            << event.text;
        return responses.size() == 1 ? responses[0].code : 999;
    }
    void Login(const broker::StreamerInfo& info, const std::string& token) {
        broker::sensitive::SensitiveString login;
        ASSERT_TRUE(broker::BuildStreamerLoginRequest(info, token, login));
        Send(login.view());
    }

    std::shared_ptr<SocketInbox> inbox;
    std::shared_ptr<broker::transport::MessageWebSocket> socket;
    StoppableRegistry registry;
};

broker::StreamerInfo Info(const FakeSchwabService& service) {
    return {service.StreamerUrl(), std::string(FakeSchwabService::CustomerId), std::string(FakeSchwabService::CorrelId),
            std::string(FakeSchwabService::Channel), std::string(FakeSchwabService::FunctionId)};
}

TEST_F(FakeSchwabTest, StreamerLoginSubscriptionDataAndHeartbeat) {
    service.SetSymbol("AAPL", FakeSchwabSymbol{.levelOne = R"("1":190.5,"2":190.7,"3":190.6,"4":3,"5":5)",
                                               .chart = R"("1":1,"2":190.1,"3":190.9,"4":189.9,"5":190.6,)"
                                                        R"("6":1200,"7":1781532000000,"8":20619)"});
    const broker::StreamerInfo info = Info(service);
    Streamer streamer(dependencies);
    streamer.Connect(info.socketUrl);
    streamer.Login(info, "not-issued");
    EXPECT_EQ(streamer.NextResponseCode(info), broker::StreamerCodeLoginDenied);
    streamer.Login(info, service.IssueAccessToken());
    EXPECT_EQ(streamer.NextResponseCode(info), broker::StreamerCodeSuccess);

    std::string subscription;
    ASSERT_TRUE(broker::BuildStreamerSubscriptionRequest(info, {"AAPL", "MSFT"}, subscription));
    streamer.Send(subscription);
    EXPECT_EQ(streamer.NextResponseCode(info), 0u);
    std::vector<broker::SchwabSymbolState> states(1);
    states[0].quote.symbol = "AAPL";
    const vantora::test::ZoneTimeConverter converter;
    broker::StreamerParseError error;
    std::string data = streamer.inbox->WaitNext().text;  // the error views it
    EXPECT_EQ(broker::ParseStreamerData(data, vantora::test::SchwabSessionDate, converter, states, error),
              broker::StreamerDataChanged)
        << broker::FormatStreamerParseError(error);
    EXPECT_EQ(states[0].quote[broker::QuoteField::AskSize].AsInteger(), 500u);
    EXPECT_EQ(streamer.NextResponseCode(info), 0u);
    data = streamer.inbox->WaitNext().text;
    EXPECT_EQ(broker::ParseStreamerData(data, vantora::test::SchwabSessionDate, converter, states, error),
              broker::StreamerDataChanged)
        << broker::FormatStreamerParseError(error);
    EXPECT_EQ(states[0].chartLayout, broker::ChartLayoutSequenceFirst);

    const auto peer = service.WaitForStreamer();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(service.SubscribedKeys(*peer, "CHART_EQUITY"), (std::vector<std::string>{"AAPL", "MSFT"}));
    peer->Send(FakeSchwabService::Heartbeat(1781532000000));
    EXPECT_EQ(broker::ClassifyStreamerNotify(streamer.inbox->WaitNext().text), broker::StreamerNotifyHeartbeat);
}

TEST_F(FakeSchwabTest, ScriptedCodesAndASecondLoginTakingOver) {
    service.SetStreamerScript({.subscriptionCode = broker::StreamerCodeSubscriptionSucceeded});
    const broker::StreamerInfo info = Info(service);
    const std::string token = service.IssueAccessToken();
    Streamer first(dependencies);
    first.Connect(info.socketUrl);
    first.Login(info, token);
    ASSERT_EQ(first.NextResponseCode(info), 0u);
    std::string subscription;
    ASSERT_TRUE(broker::BuildStreamerSubscriptionRequest(info, {"AAPL"}, subscription));
    first.Send(subscription);
    EXPECT_EQ(first.NextResponseCode(info), 26u);
    EXPECT_EQ(first.NextResponseCode(info), 26u);

    Streamer second(dependencies);
    second.Connect(info.socketUrl);
    second.Login(info, token);
    EXPECT_EQ(second.NextResponseCode(info), 0u);
    EXPECT_EQ(broker::FindStreamerNotifyCode(first.inbox->WaitNext().text), broker::StreamerCodeCloseConnection);
    EXPECT_EQ(first.inbox->WaitNext().kind, SocketInboxEventKind::Closed);

    service.SetStreamerScript({.takeover = FakeSchwabService::TakeoverNotice::Response});
    Streamer third(dependencies);
    third.Connect(info.socketUrl);
    third.Login(info, token);
    EXPECT_EQ(third.NextResponseCode(info), 0u);
    EXPECT_EQ(second.NextResponseCode(info), broker::StreamerCodeCloseConnection);
    EXPECT_EQ(service.StreamerLogins(), 3u);
}

}  // namespace
