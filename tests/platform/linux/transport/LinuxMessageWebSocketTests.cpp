/*
 * Tests the Linux message WebSocket end to end against a loopback TLS server. Each test builds a
 * Stream, which wires a socket from the Linux transport factory to a SocketInbox and connects
 * through a StoppableRegistry. The test then checks what the inbox yields and what the server-side
 * peer observes. Peer messages pass through the socket's received handler into the inbox. The
 * closed handler puts the close status into the inbox and then fulfils a promise that tests wait
 * on when everything must have arrived before the first event is taken.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "broker/BrokerTransport.h"
#include "broker/SocketInbox.h"
#include "broker/StoppableRegistry.h"
#include "platform/linux/transport/LinuxSystemError.h"
#include "platform/linux/transport/LinuxTlsClient.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "platform/linux/transport/LoopbackListener.h"
#include "support/LoopbackTlsServer.h"
#include "support/WaitFor.h"

namespace vantora::platform::linux {
namespace {

using broker::transport::MessageWebSocket;
using broker::transport::SocketInbox;
using broker::transport::SocketInboxEventKind;
using broker::transport::StoppableRegistry;
using test::LoopbackTlsServer;
using test::WebSocketHandlers;
using test::WebSocketPeer;
using namespace std::chrono_literals;

// Prefix of every read-side inbox text; expected texts are built by appending to it, for example
// ReadWhat + " exceeds the supported size".
const std::string ReadWhat = "Reading the Alpaca WebSocket message";
// Prefix of connect failure texts, as the refused-port and unverified-server tests check.
const std::string ConnectWhat = "Connecting to the Alpaca WebSocket";

// A socket wired to an inbox the way the provider sessions wire theirs.
struct Stream {
    // The inbox name gives the "The Alpaca WebSocket …" wording of close and over-limit texts, and
    // maxQueuedEvents caps how many events the inbox holds; the flood case lowers it to 10.
    Stream(const LinuxTransportDependencies& dependencies, std::uint64_t maxQueuedEvents = 4096)
        : factory(CreateLinuxTransportFactory(dependencies)),
          inbox(std::make_shared<SocketInbox>("The Alpaca", 262144, 1048576, maxQueuedEvents)),
          socket(factory->CreateMessageWebSocket()) {
        // With a maximum of 262144, a 262144-byte message is delivered while one of 262145 bytes
        // is reported as OverLimit; several cases rely on exactly this boundary.
        socket->SetMaxMessageSize(262144);
        // Only a weak pointer is captured, so the socket never keeps the inbox alive; a message
        // arriving after the Stream is gone is handed to ReadWebSocketMessage with an expired
        // pointer.
        socket->SetMessageReceivedHandler(
            [weak = std::weak_ptr<SocketInbox>(inbox)](const broker::transport::WebSocketMessageEvent& event) {
                broker::transport::ReadWebSocketMessage(weak, event, ReadWhat);
            });
        // The handler runs on the I/O thread and may still be running when the test, woken by the
        // inbox, destroys this: it holds what it touches.
        socket->SetClosedHandler([weak = std::weak_ptr<SocketInbox>(inbox), closed = closed](std::uint16_t status) {
            // Fails once the Stream is destroyed; the promise is still fulfilled because closed
            // was captured as a shared pointer.
            if (const auto locked = weak.lock()) {
                locked->CloseWithStatus(status);
            }
            // Tests waiting on this future know that the close, and every message before it, has
            // been handled.
            closed->set_value();
        });
    }

    // Blocks until the connect completes, fails or the registry is stopped. On false, error holds
    // the failure text; a stop leaves it empty, as the stop test checks.
    bool Connect(const std::string& url, std::string& error) {
        return broker::transport::AwaitRegisteredOperation(socket->ConnectAsync(url), registry,
                                                           StoppableRegistry::Token, ConnectWhat, error);
    }

    std::shared_ptr<broker::transport::TransportFactory> factory;
    std::shared_ptr<SocketInbox> inbox;
    // Held through a shared pointer so the closed handler can outlive the Stream. Each test takes
    // its future at most once.
    std::shared_ptr<std::promise<void>> closed = std::make_shared<std::promise<void>>();
    std::shared_ptr<MessageWebSocket> socket;
    StoppableRegistry registry;
};

// Starts from the default dependencies and adds the server's authority so the TLS handshake with
// the loopback certificate can verify.
LinuxTransportDependencies Trusting(const LoopbackTlsServer& server) {
    auto dependencies = DefaultTransportDependencies();
    dependencies.additionalCertificateAuthorities = server.TrustedCertificateAuthority();
    return dependencies;
}

// Covers a server greeting on open, client sends of a small and a large text, and a maximum-size
// message followed by a normal close.
TEST(LinuxMessageWebSocketTest, MessagesBothWaysAndPeerClose) {
    LoopbackTlsServer server;
    server.HandleWebSocket("/v2/iex", WebSocketHandlers{.onOpen = [](WebSocketPeer& peer) {
                               peer.Send("[{\"T\":\"success\",\"msg\":\"connected\"}]");
                           }});
    Stream stream(Trusting(server));
    std::string error;
    ASSERT_TRUE(stream.Connect(server.Origin("wss") + "/v2/iex", error)) << error;
    const auto peer = server.WaitForWebSocket(5s);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->Upgrade().target, "/v2/iex");

    auto event = stream.inbox->WaitNext();
    EXPECT_EQ(event.kind, SocketInboxEventKind::Message);
    EXPECT_EQ(event.text, "[{\"T\":\"success\",\"msg\":\"connected\"}]");

    // The call returns only after the send has completed or failed, so the peer can be asked for
    // the message straight away.
    ASSERT_TRUE(broker::transport::SendWebSocketText(*stream.socket, "{\"action\":\"auth\"}", stream.registry,
                                                     StoppableRegistry::Token, 65536,
                                                     "Sending the Alpaca WebSocket message", error))
        << error;
    EXPECT_EQ(peer->WaitForMessage(5s), "{\"action\":\"auth\"}");
    // Longer than one client frame: it leaves in fragments and arrives whole, in order.
    std::string large;
    // 65536 bytes cycling through 'a' to 'z', so a misordered fragment would change the content,
    // not just the length.
    for (std::size_t i = 0; i < 65536; ++i) {
        large.push_back(static_cast<char>('a' + i % 26));
    }
    ASSERT_TRUE(broker::transport::SendWebSocketText(*stream.socket, large, stream.registry, StoppableRegistry::Token,
                                                     65536, "Sending the Alpaca WebSocket message", error))
        << error;
    const auto whole = peer->WaitForMessage(5s);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->size(), large.size());
    // Compared with EXPECT_TRUE rather than EXPECT_EQ so a mismatch does not print 64 KiB strings.
    EXPECT_TRUE(*whole == large);

    // Exactly the socket's 262144-byte maximum, so it must still arrive as a Message.
    peer->Send(std::string(262144, 'm'));
    // Sent after the message, so the inbox must yield the message first and the Closed event
    // second.
    peer->Close(1000);
    event = stream.inbox->WaitNext();
    EXPECT_EQ(event.kind, SocketInboxEventKind::Message);
    EXPECT_EQ(event.text.size(), 262144u);
    event = stream.inbox->WaitNext();
    EXPECT_EQ(event.kind, SocketInboxEventKind::Closed);
    EXPECT_EQ(event.text, "The Alpaca WebSocket closed with status 1000");
}

TEST(LinuxMessageWebSocketTest, CloseFrameWithoutACodeReads1005) {
    LoopbackTlsServer server;
    // Close(0) sends a close frame with no status code; the socket reports 1005, the standard
    // value for "no status received".
    server.HandleWebSocket("/v2/iex", WebSocketHandlers{.onOpen = [](WebSocketPeer& peer) { peer.Close(0); }});
    Stream stream(Trusting(server));
    std::string error;
    ASSERT_TRUE(stream.Connect(server.Origin("wss") + "/v2/iex", error)) << error;
    const auto event = stream.inbox->WaitNext();
    EXPECT_EQ(event.kind, SocketInboxEventKind::Closed);
    EXPECT_EQ(event.text, "The Alpaca WebSocket closed with status 1005");
}

TEST(LinuxMessageWebSocketTest, EveryMessageBeforeThePeerCloseIsDeliveredInOrderAfterTheCloseArrived) {
    // Small and large messages alternate, including one at the maximum size, so delivery order
    // cannot follow size.
    const std::vector<std::string> texts = {"[1]", std::string(262144, 'm'), "[3]", std::string(100000, 'n')};
    LoopbackTlsServer server;
    server.HandleWebSocket("/stream", WebSocketHandlers{.onOpen = [&texts](WebSocketPeer& peer) {
                               for (const auto& text : texts) {
                                   peer.Send(text);
                               }
                               peer.Close(1008);
                           }});
    Stream stream(Trusting(server));
    std::string error;
    ASSERT_TRUE(stream.Connect(server.Origin("wss") + "/stream", error)) << error;
    // Nothing is taken until the close has been handled.
    ASSERT_EQ(stream.closed->get_future().wait_for(5s), std::future_status::ready);
    for (const auto& text : texts) {
        const auto event = stream.inbox->WaitNext();
        ASSERT_EQ(event.kind, SocketInboxEventKind::Message) << event.text;
        EXPECT_EQ(event.text.size(), text.size());
        EXPECT_TRUE(event.text == text);
    }
    const auto event = stream.inbox->WaitNext();
    EXPECT_EQ(event.kind, SocketInboxEventKind::Closed);
    EXPECT_EQ(event.text, "The Alpaca WebSocket closed with status 1008");
}

// Both ways of exceeding a limit surface as a single OverLimit event with a distinct text.
TEST(LinuxMessageWebSocketTest, OversizeMessageAndFloodCloseTheInboxOverLimit) {
    struct Case {
        const char* name;
        std::uint64_t maxQueuedEvents;
        std::function<void(WebSocketPeer&)> onOpen;
        std::string text;
    };
    const Case cases[] = {
        {"message over the socket's maximum", 4096, [](WebSocketPeer& peer) { peer.Send(std::string(262145, 'm')); },
         ReadWhat + " exceeds the supported size"},
        {"more messages than the inbox holds", 10,
         [](WebSocketPeer& peer) {
             // Fifty messages against an inbox capped at 10 queued events.
             for (int i = 0; i < 50; ++i) {
                 peer.Send("[]");
             }
             peer.Close(1000);
         },
         "The Alpaca WebSocket inbox exceeds the supported size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackTlsServer server;
        server.HandleWebSocket("/stream", WebSocketHandlers{.onOpen = c.onOpen});
        Stream stream(Trusting(server), c.maxQueuedEvents);
        std::string error;
        ASSERT_TRUE(stream.Connect(server.Origin("wss") + "/stream", error)) << error;
        // Only the flood case waits for the close. Taking events while they arrive could keep the
        // queue under its cap, so the wait ensures all 50 are pushed first.
        if (c.maxQueuedEvents < 4096) {
            // Let everything arrive before the first event is taken.
            ASSERT_EQ(stream.closed->get_future().wait_for(5s), std::future_status::ready);
        }
        const auto event = stream.inbox->WaitNext();
        EXPECT_EQ(event.kind, SocketInboxEventKind::OverLimit);
        EXPECT_EQ(event.text, c.text);
    }
}

// A local close, or releasing the socket, sends a close frame with 1000; the answer is awaited for at most
// the close time-out, and never by the socket's owner: a peer that holds its answer still has the
// connection open when the release returns.
TEST(LinuxMessageWebSocketTest, ALocalCloseSaysGoodbyeWithoutHoldingUpTheOwner) {
    // Runs all four combinations of a server that answers close frames or holds its answer, and a
    // Close before the release or a release alone.
    for (const bool answered : {true, false}) {
        for (const bool closeFirst : {true, false}) {
            SCOPED_TRACE(std::string(answered ? "answering server" : "server that holds its answer") +
                         (closeFirst ? ", Close then release" : ", release alone"));
            LoopbackTlsServer server;
            // With false, the server does not reply to the client's close frame until the test
            // calls peer->Close.
            server.AnswerCloseFrames(answered);
            server.HandleWebSocket("/stream", WebSocketHandlers{});
            auto dependencies = Trusting(server);
            // Far beyond anything load adds: a release that waited for the answer would return only after this.
            dependencies.closeTimeout = 60s;
            Stream stream(dependencies);
            std::string error;
            ASSERT_TRUE(stream.Connect(server.Origin("wss") + "/stream", error)) << error;
            const auto peer = server.WaitForWebSocket(5s);
            ASSERT_NE(peer, nullptr);
            if (closeFirst) {
                stream.socket->Close();
            }
            // Releasing the last reference must return at once whether or not Close was called
            // first.
            stream.socket.reset();
            if (!answered) {
                // A zero wait that finds the connection still open shows the release returned
                // before the close handshake finished.
                EXPECT_FALSE(peer->WaitForEnd(0ms)) << "the release waited for the answer";
                peer->Close(1000);  // the late answer
            }
            // The peer sees the client's close frame with 1000 in all four cases.
            EXPECT_EQ(peer->WaitForEnd(30s), std::optional<std::uint16_t>(1000));
        }
    }
}

// Without an answer the close ends on its own once the close time-out has passed.
TEST(LinuxMessageWebSocketTest, AnUnansweredCloseEndsAfterTheCloseTimeout) {
    LoopbackTlsServer server;
    server.AnswerCloseFrames(false);
    server.HandleWebSocket("/stream", WebSocketHandlers{});
    auto dependencies = Trusting(server);
    // With 300 ms and no answer, the connection must end on its own well inside the 30-second wait
    // below.
    dependencies.closeTimeout = 300ms;
    Stream stream(dependencies);
    std::string error;
    ASSERT_TRUE(stream.Connect(server.Origin("wss") + "/stream", error)) << error;
    const auto peer = server.WaitForWebSocket(5s);
    ASSERT_NE(peer, nullptr);
    stream.socket.reset();
    EXPECT_EQ(peer->WaitForEnd(30s), std::optional<std::uint16_t>(1000));
}

// A stream the socket ends itself tells the peer why, also when the peer never answers.
TEST(LinuxMessageWebSocketTest, AStreamTheSocketEndsItselfSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(WebSocketPeer&)> onOpen;
        SocketInboxEventKind kind;
        std::string text;
        std::uint16_t closeCode;
    };
    // Oversize reading ends with 1009 (message too big), and an idle time-out ends with 1001
    // (going away). The server never answers the close, so each end must happen without a reply.
    const Case cases[] = {
        {"message over the maximum", [](WebSocketPeer& peer) { peer.Send(std::string(262145, 'm')); },
         SocketInboxEventKind::OverLimit, ReadWhat + " exceeds the supported size", 1009},
        {"nothing within the idle time", [](WebSocketPeer&) {}, SocketInboxEventKind::ReadFailed,
         ReadWhat + " failed with system error 110 (connection timed out)", 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackTlsServer server;
        server.AnswerCloseFrames(false);
        server.HandleWebSocket("/stream", WebSocketHandlers{.onOpen = c.onOpen});
        auto dependencies = Trusting(server);
        // A 100 ms ping interval under a 500 ms idle time-out keeps the idle case fast.
        dependencies.pingInterval = 100ms;
        dependencies.idleTimeout = 500ms;
        Stream stream(dependencies);
        std::string error;
        ASSERT_TRUE(stream.Connect(server.Origin("wss") + "/stream", error)) << error;
        const auto peer = server.WaitForWebSocket(5s);
        ASSERT_NE(peer, nullptr);
        const auto event = stream.inbox->WaitNext();
        EXPECT_EQ(event.kind, c.kind);
        EXPECT_EQ(event.text, c.text);
        // The peer must see the code explaining why the socket ended the stream, not just a
        // dropped connection.
        EXPECT_EQ(peer->WaitForEnd(5s), std::optional<std::uint16_t>(c.closeCode));
    }
}

TEST(LinuxMessageWebSocketTest, SilentServerFailsTheStreamAfterTheIdleTimeout) {
    LoopbackTlsServer server;
    // With silent set, the server sends nothing, so the idle time-out is what ends the stream.
    server.HandleWebSocket("/stream", WebSocketHandlers{.silent = true});
    auto dependencies = Trusting(server);
    dependencies.pingInterval = 100ms;
    dependencies.idleTimeout = 500ms;
    Stream stream(dependencies);
    std::string error;
    ASSERT_TRUE(stream.Connect(server.Origin("wss") + "/stream", error)) << error;
    const auto started = std::chrono::steady_clock::now();
    const auto event = stream.inbox->WaitNext();
    EXPECT_EQ(event.kind, SocketInboxEventKind::ReadFailed);
    EXPECT_EQ(event.text, ReadWhat + " failed with system error 110 (connection timed out)");
    // Bounds the wait so that the configured 500 ms time-out, not a default, is the one that
    // fired.
    EXPECT_LT(std::chrono::steady_clock::now() - started, test::PromptReturn) << "not the default minute";
}

TEST(LinuxMessageWebSocketTest, AnsweringServerStaysOpenPastTheIdleTimeout) {
    LoopbackTlsServer server;
    server.HandleWebSocket("/stream", WebSocketHandlers{});
    auto dependencies = Trusting(server);
    dependencies.pingInterval = 100ms;
    dependencies.idleTimeout = 400ms;
    Stream stream(dependencies);
    std::string error;
    ASSERT_TRUE(stream.Connect(server.Origin("wss") + "/stream", error)) << error;
    const auto peer = server.WaitForWebSocket(5s);
    ASSERT_NE(peer, nullptr);
    // Twelve pings a tenth of a second apart span three idle timeouts, however slowly they come.
    ASSERT_TRUE(peer->WaitForPings(12, test::PromptReturn));
    peer->Send("still here");
    // The message arrives after three idle periods have passed, so the pings kept the stream
    // alive.
    EXPECT_EQ(stream.inbox->WaitNext().text, "still here");
}

TEST(LinuxMessageWebSocketTest, StopDuringConnectOrWaitEndsPromptlyWithoutText) {
    // A listener that never answers, so the connect hangs until stopped.
    test::SilentListener silent;
    {
        // A connect time-out of minutes, far beyond the bound below.
        auto dependencies = DefaultTransportDependencies();
        dependencies.connectTimeout = 10min;
        Stream stream(dependencies);
        std::thread stopper([&stream] {
            // Waits until Connect has registered its operation, then 50 ms more so the stop lands
            // mid-connect rather than before it.
            while (!stream.registry.HasActive()) {
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(50ms);
            stream.registry.Stop();
        });
        const auto started = std::chrono::steady_clock::now();
        std::string error;
        EXPECT_FALSE(stream.Connect(silent.Origin("wss") + "/", error));
        stopper.join();
        // An empty text tells a stop apart from a connect failure.
        EXPECT_EQ(error, "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, test::PromptReturn);
    }
    LoopbackTlsServer server;
    server.HandleWebSocket("/stream", WebSocketHandlers{});
    Stream stream(Trusting(server));
    std::string error;
    ASSERT_TRUE(stream.Connect(server.Origin("wss") + "/stream", error)) << error;
    std::thread stopper([&stream] {
        std::this_thread::sleep_for(50ms);
        // The inbox is stopped first so WaitNext yields Stopped rather than a Closed event caused
        // by closing the socket.
        stream.inbox->Stop();
        broker::transport::CloseSocket(stream.socket);
    });
    const auto event = stream.inbox->WaitNext();
    stopper.join();
    EXPECT_EQ(event.kind, SocketInboxEventKind::Stopped);
    // Stopped carries no text.
    EXPECT_EQ(event.text, "");
}

// The factory waits for its sockets' I/O threads when it goes, so no timer of an abandoned handshake may
// outlive the stop.
TEST(LinuxMessageWebSocketTest, StopAtEachConnectStepReleasesTheSocketPromptly) {
    enum class Step { TlsHandshake, Upgrade };
    enum class How { Cancel, Close };
    struct Case {
        const char* name;
        Step step;
        How how;
    };
    const Case cases[] = {
        {"cancel in the TLS handshake", Step::TlsHandshake, How::Cancel},
        {"close in the TLS handshake", Step::TlsHandshake, How::Close},
        {"cancel awaiting the upgrade response", Step::Upgrade, How::Cancel},
        {"close awaiting the upgrade response", Step::Upgrade, How::Close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SilentListener silent;
        LoopbackTlsServer server;
        server.HandleHttp("/stream", [](const test::ReceivedHttpRequest&) {
            test::HttpReply hang;
            hang.hangBeforeReply = true;
            return hang;
        });
        auto dependencies = Trusting(server);
        // Far beyond the bound below: a stop that waited for the time-out could not pass, while a loaded
        // machine still has room.
        dependencies.connectTimeout = 10min;
        // The handshake step connects to the silent listener, which never starts TLS. The upgrade
        // step connects to a server whose HTTP handler hangs before replying to the upgrade
        // request.
        const std::string url = c.step == Step::Upgrade ? server.Origin("wss") + "/stream" : silent.Origin("wss") + "/";
        const auto started = std::chrono::steady_clock::now();
        {
            Stream stream(dependencies);
            std::thread stopper([&] {
                if (c.step == Step::Upgrade) {
                    // A recorded request means TLS completed and the upgrade request was sent, so
                    // the stop lands while the response is awaited.
                    while (server.Requests().empty()) {
                        std::this_thread::sleep_for(1ms);
                    }
                } else {
                    while (!stream.registry.HasActive()) {
                        std::this_thread::sleep_for(1ms);
                    }
                    std::this_thread::sleep_for(50ms);
                }
                // Cancel goes through the registry, and Close closes the socket; both must abort
                // the pending step.
                if (c.how == How::Cancel) {
                    stream.registry.Stop();
                } else {
                    broker::transport::CloseSocket(stream.socket);
                }
            });
            std::string error;
            EXPECT_FALSE(stream.Connect(url, error));
            stopper.join();
        }
        // Measured outside the block, so it also covers destroying the Stream, whose factory waits
        // for the socket's I/O threads.
        EXPECT_LT(std::chrono::steady_clock::now() - started, test::PromptReturn);
    }
}

// SystemErrorOf maps library errors to a number and fixed words. The timeout error from the Beast
// library maps to ETIMEDOUT, and both host-not-found errors give the same words with different
// numbers.
TEST(LinuxMessageWebSocketTest, FailureTextsCarryTheSystemsWords) {
    const struct {
        boost::system::error_code error;
        std::int64_t number;
        const char* words;
    } cases[] = {
        {boost::asio::error::connection_refused, ECONNREFUSED, "connection refused"},
        {boost::asio::error::host_not_found, 1, "host not found"},
        {boost::asio::error::host_not_found_try_again, 2, "host not found"},
        {boost::beast::error::timeout, ETIMEDOUT, "connection timed out"},
        {boost::asio::error::connection_reset, ECONNRESET, "connection reset by peer"},
    };
    for (const auto& c : cases) {
        const auto error = SystemErrorOf(c.error);
        EXPECT_EQ(error.number, c.number) << c.error.message();
        EXPECT_EQ(error.words, c.words) << c.error.message();
    }

    // A connect to a port nobody listens on says so in the system's words.
    std::uint16_t closedPort = 0;
    {
        const test::SilentListener listener;
        closedPort = listener.Port();
    }
    Stream stream(DefaultTransportDependencies());
    std::string text;
    EXPECT_FALSE(stream.Connect("wss://127.0.0.1:" + std::to_string(closedPort) + "/stream", text));
    // The expected text is built from ConnectWhat, and the number and words match the
    // connection_refused case above.
    EXPECT_EQ(text, ConnectWhat + " failed with system error 111 (connection refused)");
}

TEST(LinuxMessageWebSocketTest, UnverifiedServerIsNeverUpgraded) {
    // The certificate names another host, so verification fails even though its authority is
    // trusted.
    LoopbackTlsServer server(LoopbackTlsServer::Certificate::OtherHost);
    server.HandleWebSocket("/stream", WebSocketHandlers{});
    Stream stream(Trusting(server));
    std::string error;
    EXPECT_FALSE(stream.Connect(server.Origin("wss") + "/stream", error));
    EXPECT_TRUE(error.starts_with(ConnectWhat + " failed with system error ")) << error;
    // No WebSocket and no HTTP request reach the server, so the upgrade is never sent after a
    // failed verification.
    EXPECT_EQ(server.WaitForWebSocket(100ms), nullptr);
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace vantora::platform::linux
