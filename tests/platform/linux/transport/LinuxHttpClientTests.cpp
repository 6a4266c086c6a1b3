/*
 * Exercises the Linux HTTPS client against a loopback TLS server whose handlers script each reply.
 * Every test builds a client that trusts the server's own certificate authority. It sends through
 * Send, which awaits the asynchronous request under a StoppableRegistry, and then reads the body
 * with ReadHttpResponseBody under the same registry and a byte limit. Checks look at both ends:
 * the response and error text the client returns, and the server's record of requests and accepted
 * connections. Together the cases cover headers and bodies, connection reuse, certificate and
 * scheme rejection, size limits, stops from another thread and a response time-out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "broker/BrokerTransport.h"
#include "broker/StoppableRegistry.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "platform/linux/transport/LoopbackListener.h"
#include "support/LoopbackTlsServer.h"
#include "support/WaitFor.h"

namespace vantora::platform::linux {
namespace {

using broker::transport::HttpMethod;
using broker::transport::HttpRequestMessage;
using broker::transport::HttpResponseMessage;
using broker::transport::StoppableRegistry;
using test::HttpReply;
using test::LoopbackTlsServer;
using test::ReceivedHttpRequest;
using namespace std::chrono_literals;

// The body limit, 1024 * 1024 bytes. BodyOverTheLimitFails sends one byte more than this.
constexpr std::uint64_t RestLimit = 1048576;
// Both texts lead the client's error messages, so tests compare errors against them plus a fixed
// tail such as " failed" or " exceeds the supported size".
const std::string SendWhat = "Alpaca snapshot request";
const std::string ReadWhat = "Reading the Alpaca HTTP response";

// Keeps every default and adds only the server's authority as extra trust, so a loopback
// certificate issued by it verifies while the deliberately bad certificates still fail.
LinuxTransportDependencies Trusting(const std::string& certificateAuthority) {
    auto dependencies = DefaultTransportDependencies();
    dependencies.additionalCertificateAuthorities = certificateAuthority;
    return dependencies;
}

// Yields null whenever the awaited operation produced no response, with error filled in on
// failure; the stop tests show error left empty when the registry was stopped instead.
std::shared_ptr<HttpResponseMessage> Send(broker::transport::HttpClient& client, const HttpRequestMessage& request,
                                          StoppableRegistry& registry, std::string& error) {
    auto response = broker::transport::AwaitRegisteredOperation(client.SendRequestAsync(request), registry,
                                                                StoppableRegistry::Token, SendWhat, error);
    return response ? *response : nullptr;
}

// Stops the registry from another thread once the wait has registered, and measures how long the wait took.
class StopFromAnotherThread {
public:
    // Polls every 1 ms until the registry holds a waiter, then waits 50 ms more so the call is
    // really blocked before Stop runs. Because the destructor joins, the enclosing scope cannot
    // end before the stop has happened.
    explicit StopFromAnotherThread(StoppableRegistry& registry)
        : thread_([&registry] {
              while (!registry.HasActive()) {
                  std::this_thread::sleep_for(1ms);
              }
              std::this_thread::sleep_for(50ms);
              registry.Stop();
          }) {}
    ~StopFromAnotherThread() { thread_.join(); }

private:
    std::thread thread_;
};

TEST(LinuxHttpClientTest, GetCarriesHeadersAndReadsTheBody) {
    LoopbackTlsServer server;
    server.HandleHttp("/v2/stocks/AAPL/snapshot", [](const ReceivedHttpRequest&) {
        return HttpReply{.headers = {{"Content-Type", "application/json"}}, .body = "{\"symbol\":\"AAPL\"}"};
    });
    auto client = CreateLinuxHttpClient(Trusting(server.TrustedCertificateAuthority()));
    // The query string is part of the URL so the test can check it reaches the server's target
    // unchanged.
    HttpRequestMessage request(HttpMethod::Get, server.Origin("https") + "/v2/stocks/AAPL/snapshot?feed=iex");
    ASSERT_TRUE(request.TryAppendHeader("APCA-API-KEY-ID", "key-id"));
    ASSERT_TRUE(request.TryAppendHeader("APCA-API-SECRET-KEY", "secret"));
    StoppableRegistry registry;
    std::string error;
    const auto response = Send(*client, request, registry, error);
    ASSERT_NE(response, nullptr) << error;
    EXPECT_EQ(response->StatusCode(), 200);
    // 17 is the byte count of {"symbol":"AAPL"}, declared by the server as Content-Length.
    EXPECT_EQ(response->ContentLength(), 17u);
    std::string body;
    ASSERT_TRUE(broker::transport::ReadHttpResponseBody(*response, registry, StoppableRegistry::Token, RestLimit,
                                                        ReadWhat, body, error, false))
        << error;
    EXPECT_EQ(body, "{\"symbol\":\"AAPL\"}");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v2/stocks/AAPL/snapshot?feed=iex");
    EXPECT_EQ(requests[0].Header("APCA-API-KEY-ID"), "key-id");
    EXPECT_EQ(requests[0].Header("APCA-API-SECRET-KEY"), "secret");
    // Origin builds URLs on localhost, so Host carries that name and the server's port.
    EXPECT_EQ(requests[0].Header("Host"), "localhost:" + std::to_string(server.Port()));
}

TEST(LinuxHttpClientTest, KeepsOneConnectionPerOriginWhileItStaysGood) {
    LoopbackTlsServer server;
    server.HandleHttp("/ok", [](const ReceivedHttpRequest&) { return HttpReply{.body = "ok"}; });
    server.HandleHttp(
        "/error", [](const ReceivedHttpRequest&) { return HttpReply{.status = 500, .body = std::string(65536, 'e')}; });
    server.HandleHttp("/close", [](const ReceivedHttpRequest&) {
        return HttpReply{.headers = {{"Connection", "close"}}, .body = "ok"};
    });
    server.HandleHttp("/stale",
                      [](const ReceivedHttpRequest&) { return HttpReply{.body = "ok", .dropAfterReply = true}; });
    auto client = CreateLinuxHttpClient(Trusting(server.TrustedCertificateAuthority()));
    StoppableRegistry registry;
    // Each step records the server's accepted-connection count after it. Traced: two /ok share one
    // connection; /error leaves its 64 KiB body unread and the next /ok needs a second; a
    // Connection: close reply makes the next /ok open a third; the POST opens a fourth; /stale's
    // silent drop makes the following /ok open a fifth.
    const struct {
        HttpMethod method;
        const char* path;
        bool readBody;
        std::size_t connectionsAfter;
    } steps[] = {
        {HttpMethod::Get, "/ok", true, 1},     {HttpMethod::Get, "/ok", true, 1},  // kept and reused
        {HttpMethod::Get, "/error", false, 1}, {HttpMethod::Get, "/ok", true, 2},  // an unread answer ends it
        {HttpMethod::Get, "/close", true, 2},  {HttpMethod::Get, "/ok", true, 3},  // so does a server's close
        {HttpMethod::Post, "/ok", true, 4},  // a POST never goes out on a kept connection
        {HttpMethod::Get, "/stale", true, 4},  {HttpMethod::Get, "/ok", true, 5},  // a silent close: sent again
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.path);
        HttpRequestMessage request(step.method, server.Origin("https") + step.path);
        std::string error;
        const auto response = Send(*client, request, registry, error);
        ASSERT_NE(response, nullptr) << error;
        // Leaving the body unread is what makes the /error step end its connection.
        if (step.readBody) {
            std::string body;
            ASSERT_TRUE(broker::transport::ReadHttpResponseBody(*response, registry, StoppableRegistry::Token,
                                                                RestLimit, ReadWhat, body, error, false))
                << error;
            EXPECT_EQ(body, "ok");
        }
        if (std::string_view(step.path) == "/stale") {
            // The server's close reaches the client before the next request goes out, or after.
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(server.AcceptedConnections(), step.connectionsAfter);
    }
    // Nine steps and nine server requests: each request reached the server exactly once, so the
    // resend after /stale's silent close added no duplicate.
    EXPECT_EQ(server.Requests().size(), std::size(steps));
}

TEST(LinuxHttpClientTest, PostSendsTheFormBodyAndPassesOtherStatusesThrough) {
    LoopbackTlsServer server;
    server.HandleHttp("/v1/oauth/token", [](const ReceivedHttpRequest&) {
        // With declareLength off the reply has no Content-Length, so ContentLength() is empty and
        // the body runs until the server ends it.
        return HttpReply{.status = 401, .body = "{\"error\":\"invalid_client\"}", .declareLength = false};
    });
    auto client = CreateLinuxHttpClient(Trusting(server.TrustedCertificateAuthority()));
    HttpRequestMessage request(HttpMethod::Post, server.Origin("https") + "/v1/oauth/token");
    broker::sensitive::SensitiveBuffer content;
    // The encoded plus sign must arrive as r%2Bt, so the client sends the form bytes as given
    // without re-encoding them.
    ASSERT_TRUE(content.Assign("grant_type=refresh_token&refresh_token=r%2Bt"));
    request.SetContent(content.Buffer());
    ASSERT_TRUE(request.TryAppendContentHeader("Content-Type", "application/x-www-form-urlencoded"));
    ASSERT_TRUE(request.TryAppendHeader("Authorization", "Basic YTpi"));
    StoppableRegistry registry;
    std::string error;
    const auto response = Send(*client, request, registry, error);
    ASSERT_NE(response, nullptr) << error;
    EXPECT_EQ(response->StatusCode(), 401);
    EXPECT_EQ(response->ContentLength(), std::nullopt);
    std::string body;
    ASSERT_TRUE(broker::transport::ReadHttpResponseBody(*response, registry, StoppableRegistry::Token, RestLimit,
                                                        ReadWhat, body, error, true))
        << error;
    EXPECT_EQ(body, "{\"error\":\"invalid_client\"}");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=r%2Bt");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic YTpi");
}

TEST(LinuxHttpClientTest, UnverifiedServersAndPlainUrlsReceiveNothing) {
    // An untrusted issuer and a certificate for another host both fail the handshake. The server
    // therefore records one failed handshake and no request, so the secret header never leaves the
    // client.
    for (const auto certificate :
         {LoopbackTlsServer::Certificate::UntrustedIssuer, LoopbackTlsServer::Certificate::OtherHost}) {
        LoopbackTlsServer server(certificate);
        server.HandleHttp("/", [](const ReceivedHttpRequest&) { return HttpReply{}; });
        auto client = CreateLinuxHttpClient(Trusting(server.TrustedCertificateAuthority()));
        HttpRequestMessage request(HttpMethod::Get, server.Origin("https") + "/");
        ASSERT_TRUE(request.TryAppendHeader("APCA-API-SECRET-KEY", "secret"));
        StoppableRegistry registry;
        std::string error;
        EXPECT_EQ(Send(*client, request, registry, error), nullptr);
        EXPECT_TRUE(error.starts_with(SendWhat + " failed with system error ")) << error;
        EXPECT_TRUE(server.WaitForFailedHandshakes(1, 5s));
        EXPECT_TRUE(server.Requests().empty());
    }
    LoopbackTlsServer server;
    auto client = CreateLinuxHttpClient(Trusting(server.TrustedCertificateAuthority()));
    // A plain http URL fails before any socket is opened. The error has no system-error tail and
    // the server accepts no connection.
    HttpRequestMessage request(HttpMethod::Get, "http://localhost:" + std::to_string(server.Port()) + "/");
    StoppableRegistry registry;
    std::string error;
    EXPECT_EQ(Send(*client, request, registry, error), nullptr);
    EXPECT_EQ(error, SendWhat + " failed");
    EXPECT_EQ(server.AcceptedConnections(), 0u);
}

TEST(LinuxHttpClientTest, BodyOverTheLimitFails) {
    LoopbackTlsServer server;
    // 1048577 bytes. /declared announces that size in Content-Length and /streamed does not; both
    // must fail with the same text.
    const std::string large(RestLimit + 1, 'x');
    server.HandleHttp("/declared", [&large](const ReceivedHttpRequest&) { return HttpReply{.body = large}; });
    server.HandleHttp(
        "/streamed", [&large](const ReceivedHttpRequest&) { return HttpReply{.body = large, .declareLength = false}; });
    auto client = CreateLinuxHttpClient(Trusting(server.TrustedCertificateAuthority()));
    for (const std::string path : {"/declared", "/streamed"}) {
        HttpRequestMessage request(HttpMethod::Get, server.Origin("https") + path);
        StoppableRegistry registry;
        std::string error;
        const auto response = Send(*client, request, registry, error);
        ASSERT_NE(response, nullptr) << error;
        std::string body;
        EXPECT_FALSE(broker::transport::ReadHttpResponseBody(*response, registry, StoppableRegistry::Token, RestLimit,
                                                             ReadWhat, body, error, false));
        EXPECT_EQ(error, ReadWhat + " exceeds the supported size") << path;
    }
}

TEST(LinuxHttpClientTest, StopDuringConnectOrBodyEndsPromptlyWithoutText) {
    // The silent listener never completes a handshake, so the first Send is caught connecting.
    // /hang stops after 10 of its 100 body bytes, so the body read is caught waiting for more.
    test::SilentListener silent;
    LoopbackTlsServer server;
    server.HandleHttp("/hang", [](const ReceivedHttpRequest&) {
        return HttpReply{.body = std::string(100, 'b'), .hangAfterBodyBytes = 10};
    });
    // Every wait a stop could be caught in lasts minutes, far beyond the bound below.
    auto dependencies = Trusting(server.TrustedCertificateAuthority());
    // Ten-minute limits mean only the stop, never a time-out, can end these waits within
    // test::PromptReturn.
    dependencies.connectTimeout = dependencies.responseTimeout = 10min;
    auto client = CreateLinuxHttpClient(dependencies);
    {
        HttpRequestMessage request(HttpMethod::Get, silent.Origin("https") + "/");
        StoppableRegistry registry;
        std::string error;
        const auto started = std::chrono::steady_clock::now();
        {
            // The inner scope's join guarantees Stop ran before the error and duration are
            // checked.
            StopFromAnotherThread stopper(registry);
            EXPECT_EQ(Send(*client, request, registry, error), nullptr);
        }
        // A stop ends the wait without any error text, unlike a failure.
        EXPECT_EQ(error, "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, test::PromptReturn);
    }
    {
        HttpRequestMessage request(HttpMethod::Get, server.Origin("https") + "/hang");
        StoppableRegistry registry;
        std::string error;
        const auto response = Send(*client, request, registry, error);
        ASSERT_NE(response, nullptr) << error;
        std::string body;
        const auto started = std::chrono::steady_clock::now();
        {
            StopFromAnotherThread stopper(registry);
            EXPECT_FALSE(broker::transport::ReadHttpResponseBody(*response, registry, StoppableRegistry::Token,
                                                                 RestLimit, ReadWhat, body, error, false));
        }
        EXPECT_EQ(error, "");
        // The ten bytes that arrived before the stop stay in body even though the read reports
        // failure.
        EXPECT_EQ(body, std::string(10, 'b'));
        EXPECT_LT(std::chrono::steady_clock::now() - started, test::PromptReturn);
    }
}

TEST(LinuxHttpClientTest, SilentServerTimesOut) {
    LoopbackTlsServer server;
    // hangBeforeReply accepts the request but never answers, so only responseTimeout can end the
    // wait.
    server.HandleHttp("/hang", [](const ReceivedHttpRequest&) { return HttpReply{.hangBeforeReply = true}; });
    auto dependencies = Trusting(server.TrustedCertificateAuthority());
    dependencies.responseTimeout = 300ms;
    auto client = CreateLinuxHttpClient(dependencies);
    HttpRequestMessage request(HttpMethod::Get, server.Origin("https") + "/hang");
    StoppableRegistry registry;
    std::string error;
    EXPECT_EQ(Send(*client, request, registry, error), nullptr);
    // 110 is the Linux errno for a timed-out connection, and the client reports the response
    // time-out under that code.
    EXPECT_EQ(error, SendWhat + " failed with system error 110 (connection timed out)");
}

}  // namespace
}  // namespace vantora::platform::linux
