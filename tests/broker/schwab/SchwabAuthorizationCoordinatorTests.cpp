#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SchwabSignInFakes.h"
#include "broker/schwab/SchwabAuthorizationCoordinator.h"
#include "support/WaitFor.h"

namespace vantora::broker {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view Callback = "https://127.0.0.1:8182/cb";
const std::string State(43, 'S');
const std::string TokenBody =
    R"({"access_token":"AT.x-1","refresh_token":"RT.y-2","token_type":"Bearer","expires_in":1800})";
constexpr std::int64_t Now = 1700000000;

using vantora::test::WaitFor;

class FakeTransport final : public ISchwabAuthorizationHttpTransport {
public:
    std::int32_t status = 200;
    std::string body = TokenBody;
    bool fail = false;
    TokenExchangeFailureKind failureKind = TokenExchangeFailureKind::Transport;
    std::string failureText;
    std::shared_ptr<Gate> gate;  // when set, the post waits until opened or cancelled
    std::atomic<int> calls{0};
    std::atomic<bool> sawCancel{false};
    std::string authorization;
    std::string sentBody;

    bool PostTokenRequest(const TokenExchangeRequest& request, SchwabHttpCancellation& cancellation,
                          TokenExchangeResponse& response, TokenExchangeTransportFailure& failure) override {
        ++calls;
        authorization = std::string(request.authorization.view());
        sentBody = std::string(request.body.view());
        if (gate) {
            auto held = gate;
            if (cancellation.SetCallback([held] { held->Open(); }))
                held->Wait();
            cancellation.ClearCallback();
            if (cancellation.IsCancelled()) {
                sawCancel = true;
                failure.kind = TokenExchangeFailureKind::Transport;
                return false;
            }
        }
        if (fail) {
            failure = MakeTransportFailure(failureKind, failureText);
            return false;
        }
        response.status = status;
        response.body.assign(body);
        return true;
    }
};

SchwabCredentials Credentials() {
    SchwabCredentials credentials;
    credentials.appKey.assign("APPKEY");
    credentials.appSecret.assign("app secret");
    credentials.callbackUrl.assign(Callback);
    return credentials;
}

std::string Returned(std::string_view query) {
    return std::string(Callback) + std::string(query);
}

class CoordinatorTest : public ::testing::Test {
protected:
    FakeTransport transport;
    FakePersistence persistence;
    FakeStateGenerator generator;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<SchwabAuthorizationCoordinator> coordinator =
        std::make_unique<SchwabAuthorizationCoordinator>(&transport, &persistence, &generator, sink);

    std::uint64_t Begin() {
        SchwabCredentials credentials = Credentials();
        std::uint64_t session = 0;
        sensitive::SensitiveString url;
        EXPECT_EQ(coordinator->BeginAuthorization(credentials, session, url), AuthorizationBeginStatus::Started);
        EXPECT_NE(url.view().find("state=" + State), std::string_view::npos);
        EXPECT_TRUE(credentials.appSecret.empty());
        return session;
    }

    SchwabAuthorizationResult WaitForResult() {
        SchwabAuthorizationResult result;
        EXPECT_TRUE(WaitFor([&] { return coordinator->TakeAuthorizationResult(result); }));
        return result;
    }
};

TEST_F(CoordinatorTest, SignInExchangesTheCodeAndSavesTheRefreshToken) {
    const std::uint64_t session = Begin();
    EXPECT_EQ(coordinator->HandleReturnedUrl(Returned("?code=C%2F1&state=" + State), Now), ReturnedUrlStatus::Accepted);
    SchwabAuthorizationResult result = WaitForResult();
    EXPECT_EQ(result.sessionId, session);
    EXPECT_EQ(result.outcome, AuthorizationOutcome::Complete);
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(result.tokens.accessToken.view(), "AT.x-1");
    EXPECT_TRUE(result.tokens.refreshToken.empty());
    EXPECT_EQ(result.tokens.accessExpiry, Now + 1800);
    EXPECT_EQ(persistence.savedRefreshToken, "RT.y-2");
    EXPECT_EQ(persistence.savedExpiry, Now + 604800);
    // Basic base64("APPKEY:app secret"); the code and redirect URI percent-encoded.
    EXPECT_EQ(transport.authorization, "Basic QVBQS0VZOmFwcCBzZWNyZXQ=");
    EXPECT_EQ(transport.sentBody,
              "grant_type=authorization_code&code=C%2F1&redirect_uri=https%3A%2F%2F127.0.0.1%3A8182%2Fcb");
    EXPECT_FALSE(coordinator->TakeAuthorizationResult(result));
    EXPECT_EQ(sink->Stages(),
              (std::vector<std::string>{"authorization_started", "callback_accepted", "authorization_complete"}));
    // The same return again finds nothing pending.
    EXPECT_EQ(coordinator->HandleReturnedUrl(Returned("?code=C%2F1&state=" + State), Now),
              ReturnedUrlStatus::NothingPending);
}

TEST_F(CoordinatorTest, BeginRefusesBadCredentialsAndBadState) {
    SchwabCredentials credentials = Credentials();
    credentials.callbackUrl.assign("http://127.0.0.1/cb");
    std::uint64_t session = 0;
    sensitive::SensitiveString url;
    EXPECT_EQ(coordinator->BeginAuthorization(credentials, session, url), AuthorizationBeginStatus::CredentialsInvalid);
    credentials = Credentials();
    generator.succeed = false;
    EXPECT_EQ(coordinator->BeginAuthorization(credentials, session, url), AuthorizationBeginStatus::StateNotProduced);
    generator.succeed = true;
    generator.value = "short";
    EXPECT_EQ(coordinator->BeginAuthorization(credentials, session, url), AuthorizationBeginStatus::StateNotProduced);
    EXPECT_TRUE(url.empty());
    EXPECT_FALSE(credentials.appSecret.empty());
    EXPECT_EQ(sink->Stages(), (std::vector<std::string>{"credential_validation_failed", "state_generation_failed",
                                                        "state_generation_failed"}));
}

TEST_F(CoordinatorTest, ReturnedUrlChecksInOrder) {
    EXPECT_EQ(coordinator->HandleReturnedUrl("garbage", -1), ReturnedUrlStatus::ClockInvalid);
    EXPECT_EQ(coordinator->HandleReturnedUrl(Returned("?code=C&state=" + State), Now),
              ReturnedUrlStatus::NothingPending);
    Begin();
    ReturnedUrlParseResult detail{};
    EXPECT_EQ(coordinator->HandleReturnedUrl(Returned("?code=C"), Now, detail), ReturnedUrlStatus::UrlInvalid);
    EXPECT_EQ(detail, ReturnedUrlParseResult::StateMissing);
    EXPECT_EQ(sink->LastMessage(), "The Schwab returned URL is missing authorization state");
    // Still pending after an invalid URL; a wrong state ends the attempt.
    EXPECT_EQ(coordinator->HandleReturnedUrl(Returned("?code=C&state=" + std::string(43, 'T')), Now),
              ReturnedUrlStatus::StateMismatch);
    EXPECT_EQ(coordinator->HandleReturnedUrl(Returned("?code=C&state=" + State), Now),
              ReturnedUrlStatus::NothingPending);
    EXPECT_EQ(transport.calls, 0);
}

TEST_F(CoordinatorTest, ProviderDenialStoresItsResultWithoutAnExchange) {
    const std::uint64_t session = Begin();
    EXPECT_EQ(coordinator->HandleReturnedUrl(Returned("?error=access_denied&state=" + State), Now),
              ReturnedUrlStatus::ProviderDenied);
    SchwabAuthorizationResult result;
    ASSERT_TRUE(coordinator->TakeAuthorizationResult(result));
    EXPECT_EQ(result.sessionId, session);
    EXPECT_EQ(result.outcome, AuthorizationOutcome::ProviderDenied);
    EXPECT_FALSE(coordinator->TakeAuthorizationResult(result));
    EXPECT_EQ(transport.calls, 0);
}

TEST_F(CoordinatorTest, FailedExchangesEndInTheirOutcomes) {
    struct Case {
        const char* name;
        std::function<void(FakeTransport&, FakePersistence&)> arrange;
        std::string code;
        AuthorizationOutcome outcome;
        std::string stage;
        std::string message;
    };
    const std::vector<Case> cases{
        {"connection failure",
         [](FakeTransport& t, FakePersistence&) {
             t.fail = true;
             t.failureText = "Exchanging the Schwab authorization code failed with system error 111";
         },
         "C", AuthorizationOutcome::ExchangeNotCompleted, "token_exchange_transport_failed",
         "The Schwab authorization exchange transport failed with system error 111"},
        {"request not configured",
         [](FakeTransport& t, FakePersistence&) {
             t.fail = true;
             t.failureKind = TokenExchangeFailureKind::RequestConfiguration;
         },
         "C", AuthorizationOutcome::ExchangeNotCompleted, "token_exchange_request_configuration_failed",
         "Configuring the Schwab authorization request failed"},
        {"request not prepared",
         [](FakeTransport& t, FakePersistence&) {
             t.fail = true;
             t.failureKind = TokenExchangeFailureKind::RequestPreparation;
         },
         "C", AuthorizationOutcome::ExchangeNotCompleted, "token_exchange_request_preparation_failed",
         "Preparing the Schwab authorization request failed"},
        {"response not read",
         [](FakeTransport& t, FakePersistence&) {
             t.fail = true;
             t.failureKind = TokenExchangeFailureKind::ResponseReadFailed;
             t.failureText = "Reading the Schwab token response failed with system error 104";
         },
         "C", AuthorizationOutcome::ExchangeNotCompleted, "token_exchange_response_read_failed",
         "Reading the Schwab token response failed with system error 104"},
        {"connection failure with the system's words",
         [](FakeTransport& t, FakePersistence&) {
             t.fail = true;
             t.failureText =
                 "Exchanging the Schwab authorization code failed with system error 111 (connection refused)";
         },
         "C", AuthorizationOutcome::ExchangeNotCompleted, "token_exchange_transport_failed",
         "The Schwab authorization exchange transport failed with system error 111 (connection refused)"},
        {"HTTP 400", [](FakeTransport& t, FakePersistence&) { t.status = 400; }, "C",
         AuthorizationOutcome::HttpStatusRejected, "token_exchange_http_failed",
         "The Schwab authorization exchange returned HTTP status 400"},
        {"bad body",
         [](FakeTransport& t, FakePersistence&) {
             t.body = R"({"access_token":"A","token_type":"Bearer","expires_in":1800})";
         },
         "C", AuthorizationOutcome::InvalidTokenResponse, "token_response_missing_refresh_token",
         "The Schwab authorization response is missing a refresh token"},
        {"request not built", [](FakeTransport&, FakePersistence&) {}, "%C3%A9",
         AuthorizationOutcome::InvalidTokenResponse, "token_response_invalid",
         "Schwab returned an invalid authorization response"},
        {"save failed", [](FakeTransport&, FakePersistence& p) { p.succeed = false; }, "C",
         AuthorizationOutcome::SaveFailed, "credential_persistence_failed",
         "Schwab authorization could not be saved securely"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        transport.fail = false;
        transport.failureKind = TokenExchangeFailureKind::Transport;
        transport.failureText.clear();
        transport.status = 200;
        transport.body = TokenBody;
        persistence.succeed = true;
        item.arrange(transport, persistence);
        Begin();
        ASSERT_EQ(coordinator->HandleReturnedUrl(Returned("?code=" + item.code + "&state=" + State), Now),
                  ReturnedUrlStatus::Accepted);
        SchwabAuthorizationResult result = WaitForResult();
        EXPECT_EQ(result.outcome, item.outcome);
        EXPECT_TRUE(result.tokens.accessToken.empty());
        // The result is stored before it is logged.
        EXPECT_TRUE(WaitFor([&] { return sink->LastMessage() == item.message; })) << sink->LastMessage();
        EXPECT_EQ(sink->Stages().back(), item.stage);
    }
}

TEST_F(CoordinatorTest, CancelDuringTheExchangeSavesAndStoresNothing) {
    transport.gate = std::make_shared<Gate>();
    Begin();
    ASSERT_EQ(coordinator->HandleReturnedUrl(Returned("?code=C&state=" + State), Now), ReturnedUrlStatus::Accepted);
    ASSERT_TRUE(WaitFor([&] { return transport.gate->Entered(); }));
    EXPECT_TRUE(coordinator->IsExchangeInProgress());
    // A second return while the exchange runs is refused.
    EXPECT_EQ(coordinator->HandleReturnedUrl(Returned("?code=C&state=" + State), Now),
              ReturnedUrlStatus::ExchangeInProgress);
    SchwabCredentials again = Credentials();
    std::uint64_t session = 0;
    sensitive::SensitiveString url;
    EXPECT_EQ(coordinator->BeginAuthorization(again, session, url), AuthorizationBeginStatus::ExchangeInProgress);
    EXPECT_TRUE(url.empty());
    coordinator->CancelAuthorization();
    ASSERT_TRUE(WaitFor([&] { return !coordinator->IsExchangeInProgress(); }));
    EXPECT_TRUE(transport.sawCancel);
    SchwabAuthorizationResult result;
    EXPECT_FALSE(coordinator->TakeAuthorizationResult(result));
    EXPECT_EQ(persistence.saves, 0);
}

TEST_F(CoordinatorTest, DestructionEndsAStuckExchange) {
    transport.gate = std::make_shared<Gate>();
    Begin();
    ASSERT_EQ(coordinator->HandleReturnedUrl(Returned("?code=C&state=" + State), Now), ReturnedUrlStatus::Accepted);
    ASSERT_TRUE(WaitFor([&] { return transport.gate->Entered(); }));
    coordinator.reset();
    EXPECT_TRUE(transport.sawCancel);
    EXPECT_EQ(persistence.saves, 0);
}

// The keyring save may wait seconds; the UI thread's calls of each frame must not wait with it.
TEST_F(CoordinatorTest, SlowSaveDoesNotBlockTheUiThreadCalls) {
    persistence.gate = std::make_shared<Gate>();
    Begin();
    ASSERT_EQ(coordinator->HandleReturnedUrl(Returned("?code=C&state=" + State), Now), ReturnedUrlStatus::Accepted);
    ASSERT_TRUE(WaitFor([&] { return persistence.gate->Entered(); }));
    SchwabAuthorizationResult result;
    EXPECT_FALSE(coordinator->TakeAuthorizationResult(result));
    EXPECT_TRUE(coordinator->IsExchangeInProgress());
    persistence.gate->Open();
    result = WaitForResult();
    EXPECT_EQ(result.outcome, AuthorizationOutcome::Complete);
}

TEST(TokenExchangeFailure, ReadsTheSystemErrorNumber) {
    struct Case {
        std::string text;
        bool known;
        std::int32_t value;
        std::string words{};
    };
    const std::vector<Case> cases{
        {"X failed with system error 111", true, 111},
        {"X failed with system error 1 (host not found)", true, 1, "host not found"},
        {"X failed with system error 1 (host not found", false, 0},
        {"X failed with system error -2147483648", true, -2147483647 - 1},
        {"X failed with system error 2147483648", false, 0},
        {"X failed with system error 12a", false, 0},
        {"X failed with system error ", false, 0},
        {"X failed", false, 0},
    };
    for (const Case& item : cases) {
        const TokenExchangeTransportFailure failure =
            MakeTransportFailure(TokenExchangeFailureKind::Transport, item.text);
        EXPECT_EQ(failure.errorNumberKnown, item.known) << item.text;
        EXPECT_EQ(failure.errorNumber, item.value) << item.text;
        EXPECT_EQ(failure.errorWords, item.words) << item.text;
    }
}

}  // namespace
}  // namespace vantora::broker
