#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "SchwabSignInFakes.h"
#include "broker/schwab/SchwabAuthorizationCoordinator.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "support/LoopbackTlsServer.h"
#include "support/WaitFor.h"

namespace vantora::broker {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::LoopbackTlsServer;
using test::ReceivedHttpRequest;
using vantora::test::WaitFor;

constexpr std::string_view Callback = "https://127.0.0.1:8182/cb";
const std::string State(43, 'S');
constexpr std::int64_t Now = 1700000000;

// The coordinator over the production HTTP path, against a scripted token endpoint on loopback.
class TokenExchangeLoopbackTest : public ::testing::Test {
protected:
    LoopbackTlsServer server;
    FakePersistence persistence;
    FakeStateGenerator generator;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<SchwabAuthorizationHttpTransport> transport;
    std::unique_ptr<SchwabAuthorizationCoordinator> coordinator;

    void Build(std::chrono::milliseconds responseTimeout = 30s, std::string origin = {}) {
        auto dependencies = platform::linux::DefaultTransportDependencies();
        dependencies.additionalCertificateAuthorities = server.TrustedCertificateAuthority();
        dependencies.responseTimeout = responseTimeout;
        transport = std::make_unique<SchwabAuthorizationHttpTransport>(
            MakeOfficialSchwabHttpTransport(platform::linux::CreateLinuxTransportFactory(dependencies)),
            origin.empty() ? server.Origin("https") : origin);
        coordinator = std::make_unique<SchwabAuthorizationCoordinator>(transport.get(), &persistence, &generator, sink);
    }

    void SignInAndReturn() {
        SchwabCredentials credentials;
        credentials.appKey.assign("APPKEY");
        credentials.appSecret.assign("app secret");
        credentials.callbackUrl.assign(Callback);
        std::uint64_t session = 0;
        sensitive::SensitiveString url;
        ASSERT_EQ(coordinator->BeginAuthorization(credentials, session, url), AuthorizationBeginStatus::Started);
        ASSERT_EQ(coordinator->HandleReturnedUrl(std::string(Callback) + "?code=C%2B1&state=" + State, Now),
                  ReturnedUrlStatus::Accepted);
    }

    SchwabAuthorizationResult Result() {
        SchwabAuthorizationResult result;
        EXPECT_TRUE(WaitFor([&] { return coordinator->TakeAuthorizationResult(result); }));
        return result;
    }
};

TEST_F(TokenExchangeLoopbackTest, CodeIsExchangedOverHttps) {
    ReceivedHttpRequest seen;
    server.HandleHttp("/v1/oauth/token", [&seen](const ReceivedHttpRequest& request) {
        seen = request;
        return HttpReply{200,
                         {{"Content-Type", "application/json"}},
                         R"({"access_token":"AT.1","refresh_token":"RT.2","token_type":"Bearer","expires_in":1800})"};
    });
    Build();
    SignInAndReturn();
    const SchwabAuthorizationResult result = Result();
    EXPECT_EQ(result.outcome, AuthorizationOutcome::Complete);
    EXPECT_EQ(result.tokens.accessToken.view(), "AT.1");
    EXPECT_EQ(persistence.savedRefreshToken, "RT.2");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.Header("Authorization"), "Basic QVBQS0VZOmFwcCBzZWNyZXQ=");
    EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.body, "grant_type=authorization_code&code=C%2B1&redirect_uri=https%3A%2F%2F127.0.0.1%3A8182%2Fcb");
}

TEST_F(TokenExchangeLoopbackTest, TransportFailuresEndInOutcomeTwoWithTheirKind) {
    server.HandleHttp("/v1/oauth/token", [](const ReceivedHttpRequest&) {
        return HttpReply{200, {{"Content-Type", "application/json"}}, std::string(TokenResponseMaxBytes + 1, ' ')};
    });
    Build();
    SignInAndReturn();
    SchwabAuthorizationResult result = Result();
    EXPECT_EQ(result.outcome, AuthorizationOutcome::ExchangeNotCompleted);
    EXPECT_EQ(result.transportFailure.kind, TokenExchangeFailureKind::ResponseTooLarge);
    EXPECT_EQ(sink->Stages().back(), "token_exchange_response_too_large");

    // Nothing listens on the discard port.
    Build(30s, "https://127.0.0.1:9");
    SignInAndReturn();
    result = Result();
    EXPECT_EQ(result.outcome, AuthorizationOutcome::ExchangeNotCompleted);
    EXPECT_EQ(result.transportFailure.kind, TokenExchangeFailureKind::Transport);
    EXPECT_TRUE(result.transportFailure.errorNumberKnown);
    EXPECT_EQ(persistence.saves, 0);
}

// The transport tells a request it cannot configure or prepare, and a response it cannot read, from
// a failed connection.
TEST_F(TokenExchangeLoopbackTest, ConfigurationPreparationAndReadFailuresKeepTheirKind) {
    // The headers arrive, then the connection ends long before the declared body does.
    server.HandleHttp("/v1/oauth/token", [](const ReceivedHttpRequest&) {
        HttpReply reply{200, {{"Content-Type", "application/json"}, {"Content-Length", "100"}}, R"({"access_token")"};
        reply.declareLength = false;
        reply.dropAfterReply = true;
        return reply;
    });
    Build();
    SignInAndReturn();
    SchwabAuthorizationResult result = Result();
    EXPECT_EQ(result.outcome, AuthorizationOutcome::ExchangeNotCompleted);
    EXPECT_EQ(result.transportFailure.kind, TokenExchangeFailureKind::ResponseReadFailed);
    EXPECT_EQ(sink->Stages().back(), "token_exchange_response_read_failed");

    SchwabHttpCancellation cancellation;
    TokenExchangeResponse response;
    TokenExchangeTransportFailure failure;
    TokenExchangeRequest request;
    request.authorization.assign("Basic QVBQS0VZOmFwcCBzZWNyZXQ=");
    // No HTTP client to configure the request with.
    request.body.assign("grant_type=authorization_code&code=C");
    EXPECT_FALSE(SchwabAuthorizationHttpTransport(nullptr, server.Origin("https"))
                     .PostTokenRequest(request, cancellation, response, failure));
    EXPECT_EQ(failure.kind, TokenExchangeFailureKind::RequestConfiguration);
    // A body that cannot be sent.
    request.body.Clear();
    EXPECT_FALSE(transport->PostTokenRequest(request, cancellation, response, failure));
    EXPECT_EQ(failure.kind, TokenExchangeFailureKind::RequestPreparation);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(persistence.saves, 0);
}

// A token endpoint that never answers: the exchange ends at the response time-out, and a cancel (a
// sign-out, or shutdown) ends it at once.
TEST_F(TokenExchangeLoopbackTest, AStuckEndpointNeverHoldsTheExchange) {
    std::atomic<int> held{0};
    server.HandleHttp("/v1/oauth/token", [&held](const ReceivedHttpRequest&) {
        ++held;
        HttpReply reply;
        reply.hangBeforeReply = true;
        return reply;
    });
    Build(300ms);
    SignInAndReturn();
    const SchwabAuthorizationResult result = Result();
    EXPECT_EQ(result.outcome, AuthorizationOutcome::ExchangeNotCompleted);

    Build(10min);
    SignInAndReturn();
    ASSERT_TRUE(coordinator->IsExchangeInProgress());
    // The endpoint holds the request: the cancel must end a call that is really waiting.
    ASSERT_TRUE(WaitFor([&] { return held == 2; }));
    const auto started = std::chrono::steady_clock::now();
    coordinator->CancelAuthorization();
    ASSERT_TRUE(WaitFor([&] { return !coordinator->IsExchangeInProgress(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, vantora::test::PromptReturn);
    SchwabAuthorizationResult none;
    EXPECT_FALSE(coordinator->TakeAuthorizationResult(none));
    EXPECT_EQ(persistence.saves, 0);
}

}  // namespace
}  // namespace vantora::broker
