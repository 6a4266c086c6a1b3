/*
 * Drives the official Schwab HTTP transport against a local TLS server whose certificate authority
 * is trusted only for these tests. The tests cover request checks, form POSTs, non-200 answers,
 * size limits, untrusted servers and cancellation from another thread. A fake transport factory
 * records the Authorization header that reaches the HTTP client. Other tests check that
 * SchwabHttpCancellation runs its callback once, and that SendSchwabRequest sends only for the
 * current generation and stop state. While a request runs, SendSchwabRequest publishes its
 * cancellation under the shared mutex.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broker/schwab/SchwabHttpRequestSender.h"
#include "broker/schwab/SchwabHttpTransport.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "support/LoopbackTlsServer.h"
#include "support/WaitFor.h"

namespace vantora::broker {
namespace {

using test::HttpReply;
using test::LoopbackTlsServer;
using test::ReceivedHttpRequest;
using namespace std::chrono_literals;

// Failure texts start with this operation name, which the assertions below match.
constexpr std::string_view Operation = "Schwab quote request";

std::shared_ptr<SchwabHttpTransport> TransportFor(const LoopbackTlsServer& server) {
    auto dependencies = platform::linux::DefaultTransportDependencies();
    // Adding the server's own authority lets the exchange pass certificate checks. A server with
    // another issuer still fails.
    dependencies.additionalCertificateAuthorities = server.TrustedCertificateAuthority();
    // Time-outs of minutes: an exchange that waited for one could not pass as prompt.
    dependencies.connectTimeout = dependencies.responseTimeout = std::chrono::minutes(10);
    return MakeOfficialSchwabHttpTransport(platform::linux::CreateLinuxTransportFactory(dependencies));
}

struct Exchange {
    SchwabHttpSendResult result;
    SchwabHttpResponse response;
    std::string error;
};

SchwabHttpRequest MakeRequest(std::string_view url) {
    SchwabHttpRequest request;
    request.url = url;
    request.authorization = "Bearer AT.1";
    request.operation = Operation;
    return request;
}

// Each call gets a fresh cancellation that is never triggered, so only the server or the checks
// can end the exchange.
Exchange SendOnce(SchwabHttpTransport& transport, const SchwabHttpRequest& request) {
    SchwabHttpCancellation cancellation;
    Exchange exchange{};
    exchange.result = transport.Send(request, cancellation, exchange.response, exchange.error);
    return exchange;
}

class SchwabHttpTransportTest : public ::testing::Test {
protected:
    SchwabHttpRequest Get(std::string_view path) {
        url_ = server_.Origin("https") + std::string(path);
        return MakeRequest(url_);
    }

    LoopbackTlsServer server_;
    // Declared after server_ so the server exists when the transport is built from its trusted
    // authority.
    std::shared_ptr<SchwabHttpTransport> transport_ = TransportFor(server_);
    std::string url_;
};

TEST_F(SchwabHttpTransportTest, RefusesMisshapenRequestsBeforeSending) {
    // Six bytes of scheme plus 16385 credential bytes, one past the 16384 accepted in
    // TheLongestCredentialsAreSent.
    const std::string basicTooLong = "Basic " + std::string(16385, 'b');
    struct Case {
        const char* name;
        SchwabHttpRequest change;
        std::string_view error;
    };
    auto request = Get("/marketdata/v1/quotes");
    const auto with = [&request](auto edit) {
        auto copy = request;
        edit(copy);
        return copy;
    };
    // The error text shows which check refused the request. Bad limits, empty fields or plain http
    // give the generic invalid text. A body on a GET, or a body without a content type, fails
    // while preparing. A credential that is not case-exact after Bearer or Basic, is empty, too
    // long, or holds a space, a quote or a byte above 0x7F fails the header check.
    const Case cases[] = {
        {"limit 0", with([](auto& r) { r.maxResponseBytes = 0; }), "The Schwab HTTP request is invalid"},
        {"limit 1048577", with([](auto& r) { r.maxResponseBytes = 1048577; }), "The Schwab HTTP request is invalid"},
        {"no url", with([](auto& r) { r.url = ""; }), "The Schwab HTTP request is invalid"},
        {"no operation", with([](auto& r) { r.operation = ""; }), "The Schwab HTTP request is invalid"},
        {"no authorization", with([](auto& r) { r.authorization = ""; }), "The Schwab HTTP request is invalid"},
        {"plain http", with([](auto& r) { r.url = "http://127.0.0.1:1/x"; }), "The Schwab HTTP request is invalid"},
        {"GET with a body", with([](auto& r) { r.body = "a=b"; }), "Preparing the Schwab HTTP request failed"},
        {"body without type", with([](auto& r) { r.method = SchwabHttpPost, r.body = "a=b"; }),
         "Preparing the Schwab HTTP request failed"},
        {"lower-case scheme", with([](auto& r) { r.authorization = "bearer AT"; }),
         "The Schwab authorization header is invalid"},
        {"nothing after Bearer", with([](auto& r) { r.authorization = "Bearer "; }),
         "The Schwab authorization header is invalid"},
        {"space in credential", with([](auto& r) { r.authorization = "Bearer A T"; }),
         "The Schwab authorization header is invalid"},
        {"Basic 16385", with([&basicTooLong](auto& r) { r.authorization = basicTooLong; }),
         "The Schwab authorization header is invalid"},
        {"byte 0xE9", with([](auto& r) { r.authorization = "Bearer A\xe9"; }),
         "The Schwab authorization header is invalid"},
        {"quote", with([](auto& r) { r.authorization = "Bearer A\"B"; }), "The Schwab authorization header is invalid"},
    };
    for (const auto& c : cases) {
        auto exchange = SendOnce(*transport_, c.change);
        EXPECT_EQ(exchange.result, SchwabHttpSendResult::Failed) << c.name;
        EXPECT_EQ(exchange.error, c.error) << c.name;
        // A refused request leaves the response status at 0, so no answer can be mistaken for one.
        EXPECT_EQ(exchange.response.status, 0) << c.name;
    }
    SchwabHttpCancellation cancelled;
    // Cancelled before Send, so the transport must return Cancelled with no error text and never
    // open a connection.
    cancelled.Cancel();
    SchwabHttpResponse response;
    std::string error;
    EXPECT_EQ(transport_->Send(request, cancelled, response, error), SchwabHttpSendResult::Cancelled);
    EXPECT_EQ(error, "");
    EXPECT_EQ(server_.AcceptedConnections(), 0u) << "nothing reached the network";
}

TEST_F(SchwabHttpTransportTest, PostsAFormWithBasicAuthorizationAndReadsTheAnswer) {
    server_.HandleHttp("/v1/oauth/token", [](const ReceivedHttpRequest&) {
        return HttpReply{.headers = {{"Content-Type", "application/json"}}, .body = "{\"access_token\":\"AT\"}"};
    });
    // A 4000-byte Basic credential, well inside the 16384 limit, must arrive unchanged.
    const std::string basic = "Basic " + std::string(4000, 'Q');
    auto request = Get("/v1/oauth/token");
    request.method = SchwabHttpPost;
    request.authorization = basic;
    request.contentType = "application/x-www-form-urlencoded";
    request.body = "grant_type=refresh_token&refresh_token=RT";
    // 1048576 is the largest accepted limit; 1048577 is refused in the test above.
    request.maxResponseBytes = 1048576;
    request.sensitive = true;
    auto exchange = SendOnce(*transport_, request);
    ASSERT_EQ(exchange.result, SchwabHttpSendResult::Response) << exchange.error;
    EXPECT_EQ(exchange.response.status, 200);
    EXPECT_EQ(exchange.response.body.view(), "{\"access_token\":\"AT\"}");
    const auto received = server_.Requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].Header("Authorization"), basic);
    EXPECT_EQ(received[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(received[0].body, "grant_type=refresh_token&refresh_token=RT");

    // A POST without a body goes out without content.
    request.body = "";
    request.contentType = "";
    exchange = SendOnce(*transport_, request);
    ASSERT_EQ(exchange.result, SchwabHttpSendResult::Response) << exchange.error;
    EXPECT_EQ(server_.Requests().back().body, "");
    EXPECT_EQ(server_.Requests().back().Header("Content-Type"), "");
}

TEST_F(SchwabHttpTransportTest, OnlyA200BodyIsRead) {
    server_.HandleHttp("/unauthorized", [](const ReceivedHttpRequest&) {
        return HttpReply{.status = 401, .body = "{\"error\":\"invalid_token\"}"};
    });
    // A body that never ends: reading it would hold the exchange until the time-out.
    server_.HandleHttp("/missing", [](const ReceivedHttpRequest&) {
        // The status and headers arrive, but the body stops after 2 bytes and never finishes.
        return HttpReply{.status = 404, .body = "abcdef", .hangAfterBodyBytes = 2};
    });
    for (const char* path : {"/unauthorized", "/missing"}) {
        const auto started = std::chrono::steady_clock::now();
        const auto exchange = SendOnce(*transport_, Get(path));
        EXPECT_EQ(exchange.result, SchwabHttpSendResult::Response) << path << exchange.error;
        EXPECT_TRUE(exchange.response.body.empty()) << path;
        // Returning before PromptReturn shows the body was skipped; with the 10-minute time-outs,
        // reading it would have taken far longer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, vantora::test::PromptReturn) << path;
    }
    EXPECT_EQ(SendOnce(*transport_, Get("/unauthorized")).response.status, 401);
}

TEST_F(SchwabHttpTransportTest, OversizeAndUnreachableAnswersFailWithTheOperationsText) {
    server_.HandleHttp("/big", [](const ReceivedHttpRequest&) { return HttpReply{.body = std::string(11, 'x')}; });
    auto request = Get("/big");
    // The 11-byte body is one byte over this limit.
    request.maxResponseBytes = 10;
    const auto oversize = SendOnce(*transport_, request);
    EXPECT_EQ(oversize.result, SchwabHttpSendResult::Failed);
    EXPECT_EQ(oversize.error, "Schwab quote request exceeds the supported size");
    // The status of the answer is still reported, but no part of the oversize body is kept.
    EXPECT_EQ(oversize.response.status, 200);
    EXPECT_TRUE(oversize.response.body.empty());

    // This server's certificate comes from an issuer the transport does not trust, so the TLS
    // setup must fail.
    LoopbackTlsServer untrusted(LoopbackTlsServer::Certificate::UntrustedIssuer);
    const std::string url = untrusted.Origin("https") + "/x";
    const auto refused = SendOnce(*transport_, MakeRequest(url));
    EXPECT_EQ(refused.result, SchwabHttpSendResult::Failed);
    // Only the prefix is checked, since the text may continue with transport detail.
    EXPECT_EQ(refused.error.rfind("Schwab quote request failed", 0), 0u) << refused.error;
}

TEST_F(SchwabHttpTransportTest, CancelFromAnotherThreadEndsTheExchangeWithoutText) {
    server_.HandleHttp("/hang", [](const ReceivedHttpRequest&) { return HttpReply{.hangBeforeReply = true}; });
    server_.HandleHttp("/slow-body", [](const ReceivedHttpRequest&) {
        return HttpReply{.body = std::string(100, 'b'), .hangAfterBodyBytes = 10};
    });
    for (const char* path : {"/hang", "/slow-body"}) {
        const std::size_t before = server_.Requests().size();
        SchwabHttpCancellation cancellation;
        // Waits until the server has logged this request, so the cancel arrives while the exchange
        // is in flight. For /hang that is before any reply, and for /slow-body it is after 10 of
        // the 100 body bytes.
        std::thread canceller([this, before, &cancellation] {
            while (server_.Requests().size() == before) {
                std::this_thread::sleep_for(1ms);
            }
            cancellation.Cancel();
        });
        SchwabHttpResponse response;
        std::string error;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(transport_->Send(Get(path), cancellation, response, error), SchwabHttpSendResult::Cancelled)
            << path << error;
        // Cancellation must end the exchange well before the 10-minute time-outs could.
        EXPECT_LT(std::chrono::steady_clock::now() - started, vantora::test::PromptReturn) << path;
        canceller.join();
        EXPECT_EQ(error, "") << path;
        EXPECT_TRUE(response.body.empty()) << path;
    }
}

// Keeps the Authorization header of each request it is given and fails the request.
class HeaderRecordingFactory final : public transport::TransportFactory {
public:
    class Client final : public transport::HttpClient {
    public:
        explicit Client(std::vector<std::string>& seen) : seen_(seen) {}
        std::shared_ptr<transport::AsyncOperation<std::shared_ptr<transport::HttpResponseMessage>>> SendRequestAsync(
            const transport::HttpRequestMessage& request) override {
            for (std::size_t i = 0; i < request.HeaderCount(); ++i) {
                if (request.HeaderName(i) == "Authorization") {
                    seen_.emplace_back(request.HeaderValue(i));
                }
            }
            auto operation =
                std::make_shared<transport::AsyncOperation<std::shared_ptr<transport::HttpResponseMessage>>>();
            // Failing with no error value leaves the transport to report only the operation's
            // failure text, as the test below expects.
            operation->Fail(std::nullopt);
            return operation;
        }

    private:
        std::vector<std::string>& seen_;
    };
    std::unique_ptr<transport::HttpClient> CreateHttpClient() override { return std::make_unique<Client>(seen); }
    std::shared_ptr<transport::MessageWebSocket> CreateMessageWebSocket() override { return nullptr; }
    std::vector<std::string> seen;
};

TEST(SchwabHttpTransport, TheLongestCredentialsAreSent) {
    auto factory = std::make_shared<HeaderRecordingFactory>();
    const auto transport = MakeOfficialSchwabHttpTransport(factory);
    // 16384 credential bytes after each scheme, the longest accepted; both headers must reach the
    // client byte for byte.
    const std::string basic = "Basic " + std::string(16384, 'Q');
    const std::string bearer = "Bearer " + std::string(16384, '~');
    for (const std::string& authorization : {basic, bearer}) {
        auto request = MakeRequest("https://h/x");
        request.authorization = authorization;
        const auto exchange = SendOnce(*transport, request);
        EXPECT_EQ(exchange.error, "Schwab quote request failed");
    }
    EXPECT_EQ(factory->seen, (std::vector<std::string>{basic, bearer}));
}

TEST(SchwabHttpCancellation, CancelsExactlyOnce) {
    int runs = 0;
    SchwabHttpCancellation cancellation;
    // A null callback is refused.
    EXPECT_FALSE(cancellation.SetCallback(nullptr));
    EXPECT_TRUE(cancellation.SetCallback([&runs] { ++runs; }));
    // Only the first Cancel runs the callback; the second finds it already gone.
    cancellation.Cancel();
    cancellation.Cancel();
    EXPECT_EQ(runs, 1);
    // Once cancelled, a new callback is refused and dropped without being run.
    EXPECT_FALSE(cancellation.SetCallback([&runs] { ++runs; }));
    EXPECT_EQ(runs, 1) << "a refused callback is dropped, not run";

    SchwabHttpCancellation cleared;
    EXPECT_TRUE(cleared.SetCallback([&runs] { ++runs; }));
    // A cleared callback does not run on Cancel, but the cancellation still counts as cancelled.
    cleared.ClearCallback();
    cleared.Cancel();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(cleared.IsCancelled());
}

// Records what the client's control block looked like while a request ran.
class RecordingTransport final : public SchwabHttpTransport {
public:
    explicit RecordingTransport(std::shared_ptr<SchwabHttpCancellation>& slot, std::mutex& mutex)
        : slot_(slot), mutex_(mutex) {}
    SchwabHttpSendResult Send(const SchwabHttpRequest&, SchwabHttpCancellation& cancellation,
                              SchwabHttpResponse& response, std::string&) override {
        ++sends;
        // Takes the same mutex the sender uses. SendSchwabRequest must therefore release it before
        // calling Send, or this lock could not be taken.
        std::lock_guard lock(mutex_);
        // True only if the sender placed this very cancellation in the shared slot before calling
        // Send.
        publishedWhileRunning = slot_.get() == &cancellation;
        response.status = 204;
        return SchwabHttpSendResult::Response;
    }
    int sends = 0;
    bool publishedWhileRunning = false;

private:
    std::shared_ptr<SchwabHttpCancellation>& slot_;
    std::mutex& mutex_;
};

TEST(SchwabHttpRequestSender, SendsOnlyForTheCurrentGenerationAndPublishesTheCancellation) {
    std::mutex stateMutex;
    bool stopRequested = false;
    std::uint64_t generation = 3;
    std::shared_ptr<SchwabHttpCancellation> slot;
    const SchwabRequestControl control{stateMutex, stopRequested, generation, slot};
    RecordingTransport transport(slot, stateMutex);
    SchwabHttpResponse response;
    std::string error;
    const SchwabHttpRequest request = MakeRequest("https://h/x");

    // Generation 2 is older than the current 3, so the request is reported as Cancelled and
    // nothing is sent.
    EXPECT_EQ(SendSchwabRequest(control, transport, 2, request, response, error), SchwabHttpSendResult::Cancelled);
    EXPECT_EQ(transport.sends, 0) << "a superseded generation sends nothing";

    EXPECT_EQ(SendSchwabRequest(control, transport, 3, request, response, error), SchwabHttpSendResult::Response);
    EXPECT_EQ(transport.sends, 1);
    EXPECT_TRUE(transport.publishedWhileRunning);
    // After Send returns, the sender clears the slot again, so later cancels cannot reach a
    // finished request.
    EXPECT_EQ(slot, nullptr) << "withdrawn once the request ended";

    // A stop request also ends the call as Cancelled before sending, and no error text is set.
    stopRequested = true;
    EXPECT_EQ(SendSchwabRequest(control, transport, 3, request, response, error), SchwabHttpSendResult::Cancelled);
    EXPECT_EQ(transport.sends, 1);
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace vantora::broker
