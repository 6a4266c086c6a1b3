// Index of this file
// - Helpers: the worker loop and a connected transport
// - Handshake, versions and the gateway's greeting
// - Requests and their answers end to end
// - Connect failures: refused, silent, unanswered
// - Order and loss: an end never overtakes, 504 on a lost connection, over-long frames, keep-alive
// - Pacing of sends
// - Disconnect in every phase, inside a callback, and destruction while streaming

#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "broker/ibkr/RecordingIbkrSink.h"
#include "broker/ibkr/tws/TwsFraming.h"
#include "broker/ibkr/tws/TwsMessageDecoder.h"
#include "broker/ibkr/tws/TwsRequestEncoder.h"
#include "broker/ibkr/tws/proto/tws.pb.h"
#include "platform/linux/transport/LinuxIbkrMarketDataTransport.h"
#include "platform/linux/transport/LoopbackListener.h"
#include "support/FakeIbGateway.h"
#include "support/ResidentMemory.h"
#include "support/WaitFor.h"

namespace vantora::platform::linux {
namespace {

using namespace std::chrono_literals;
using broker::IbkrContract;
using broker::IbkrHistoryRequest;
using test::FakeIbGateway;
using test::FakeIbGatewayOptions;
using test::RecordingIbkrSink;
using Clock = std::chrono::steady_clock;

// Time limits no prompt call can be caught in: a call that waited for one would take minutes.
LinuxIbkrTransportTimings MinutesLong() {
    LinuxIbkrTransportTimings timings;
    timings.connectTimeout = 10min;
    timings.keepAliveInterval = 10min;
    timings.silenceLimit = 10min;
    return timings;
}

const IbkrContract Aapl{265598, "AAPL", "STK", "SMART", "USD"};
const std::string TimedOutText = "Connecting to IB Gateway failed with system error 110 (connection timed out)";

// Runs the client's worker loop (wait for the signal, process) until `done` holds or the time is up.
bool Pump(broker::IbkrMarketDataTransport& transport, const std::function<bool()>& done,
          std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    std::mutex mutex;
    std::condition_variable_any never;
    std::jthread alarm([&](std::stop_token stop) {
        std::unique_lock lock(mutex);
        never.wait_until(lock, stop, deadline, [] { return false; });
        transport.IssueSignal();
    });
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        transport.WaitForSignal();
        transport.ProcessMessages();
    }
    return true;
}

std::int32_t RequestIdOf(const test::FakeIbGatewayRequest& request) {
    tws::CancelMarketData message;  // field 1 is the request id in every request that has one
    message.ParseFromString(request.payload);
    return message.reqid();
}

struct Connected {
    RecordingIbkrSink sink;
    std::unique_ptr<broker::IbkrMarketDataTransport> transport;

    explicit Connected(FakeIbGateway& gateway, LinuxIbkrTransportTimings timings = {})
        : transport(CreateLinuxIbkrMarketDataTransport(sink, timings)) {
        EXPECT_TRUE(transport->Connect(gateway.Settings()));
    }
    bool PumpUntil(const std::string& event, std::chrono::milliseconds timeout = 10s) {
        return Pump(
            *transport, [&] { return sink.Has(event); }, timeout);
    }
    // Connected, handshake done and the API started.
    bool Ready() {
        if (!PumpUntil("connectAck 220")) {
            return false;
        }
        transport->StartApi();
        return PumpUntil("nextValidId 1");
    }
};

TEST(LinuxIbkrTransport, HandshakeStartApiAndTheGatewaysGreeting) {
    FakeIbGateway gateway;
    Connected client(gateway);
    ASSERT_TRUE(client.Ready());
    EXPECT_EQ(gateway.Advertised(), "v100..220");
    const auto startApi = gateway.WaitForRequest(broker::TwsOutStartApi);
    ASSERT_TRUE(startApi);
    tws::StartApiRequest request;
    ASSERT_TRUE(request.ParseFromString(startApi->payload));
    EXPECT_EQ(request.clientid(), 17);
    ASSERT_TRUE(client.PumpUntil("error -1 2158"));
    EXPECT_EQ(client.sink.Events(), (std::vector<std::string>{"connectAck 220", "nextValidId 1", "error -1 2104",
                                                              "error -1 2106", "error -1 2158"}));
    EXPECT_TRUE(client.transport->IsConnected());
}

TEST(LinuxIbkrTransport, AnOlderGatewaysVersionReachesTheClient) {
    FakeIbGateway gateway(FakeIbGatewayOptions{.serverVersion = 219});
    Connected client(gateway);
    ASSERT_TRUE(client.PumpUntil("connectAck 219"));
}

TEST(LinuxIbkrTransport, AVersionOutsideTheRangeFailsTheConnect) {
    for (const std::int32_t version : {99, 221, -1}) {
        FakeIbGateway gateway(FakeIbGatewayOptions{.serverVersion = version});
        Connected client(gateway);
        ASSERT_TRUE(client.PumpUntil("error -1 502")) << version;
        EXPECT_EQ(client.sink.Events(), std::vector<std::string>{"error -1 502"}) << version;
        EXPECT_FALSE(client.transport->IsConnected());
    }
}

// Contracts, market data and history as the client asks for them, answered by a scripted gateway.
TEST(LinuxIbkrTransport, RequestsAndTheirAnswersEndToEnd) {
    FakeIbGateway gateway;
    gateway.OnRequest([&](const test::FakeIbGatewayRequest& request) {
        const std::int32_t id = RequestIdOf(request);
        switch (request.messageId) {
        case broker::TwsOutContractData:
            gateway.SendContractData(id, Aapl);
            gateway.SendContractDataEnd(id);
            break;
        case broker::TwsOutMarketData:
            gateway.SendMarketDataType(id, 1);
            gateway.SendTickPrice(id, 1, 185.25, "300");
            gateway.SendTickPrice(id, 2, 185.5, "200");
            gateway.SendTickPrice(id, 4, 185.3, "100");
            gateway.SendTickSize(id, 8, "51234567");
            gateway.SendTickGeneric(id, 49, 1);
            break;
        case broker::TwsOutHistoricalData:
            gateway.SendHistoricalData(id, {{"1772461800", 185, 186, 184.5, 185.5, "1200", 30},
                                            {"1772461860", 185.5, 185.75, 185.25, 185.3, "900", 21}});
            gateway.SendHistoricalDataEnd(id);
            gateway.SendHistoricalDataUpdate(id, {"1772461860", 185.5, 185.8, 185.25, 185.4, "950", 22});
            break;
        default:
            break;
        }
    });
    Connected client(gateway);
    ASSERT_TRUE(client.Ready());
    client.sink.Clear();

    client.transport->RequestMarketDataType(1);
    client.transport->RequestContractDetails(1, IbkrContract{0, "AAPL", "STK", "SMART", "USD"});
    ASSERT_TRUE(client.PumpUntil("contractEnd 1"));
    client.transport->RequestMarketData(2, Aapl);
    ASSERT_TRUE(client.PumpUntil("halted 2 1"));
    client.transport->RequestHistoricalData(3, Aapl, IbkrHistoryRequest{"1 D", "1 min", "TRADES", false, 2, true});
    ASSERT_TRUE(client.PumpUntil("update 3 1772461860 185.5 185.8 185.25 185.4"));

    EXPECT_EQ(client.sink.Events(),
              (std::vector<std::string>{
                  "contract 1 265598 AAPL STK SMART USD", "contractEnd 1", "type 2 1", "price 2 0 185.25",
                  "size 2 0 300", "price 2 1 185.5", "size 2 1 200", "price 2 2 185.3", "size 2 2 5.12346e+07",
                  "halted 2 1", "bar 3 1772461800 185 186 184.5 185.5", "bar 3 1772461860 185.5 185.75 185.25 185.3",
                  "barsEnd 3", "update 3 1772461860 185.5 185.8 185.25 185.4"}));
    const auto type = gateway.WaitForRequest(broker::TwsOutMarketDataType);
    ASSERT_TRUE(type);
    tws::MarketDataTypeRequest typeRequest;
    ASSERT_TRUE(typeRequest.ParseFromString(type->payload));
    EXPECT_EQ(typeRequest.marketdatatype(), 1);

    for (const auto& [cancel, id] :
         {std::pair{broker::TwsOutCancelContractData, 1}, std::pair{broker::TwsOutCancelMarketData, 2},
          std::pair{broker::TwsOutCancelHistoricalData, 3}}) {
        if (cancel == broker::TwsOutCancelContractData) {
            client.transport->CancelContractDetails(id);
        } else if (cancel == broker::TwsOutCancelMarketData) {
            client.transport->CancelMarketData(id);
        } else {
            client.transport->CancelHistoricalData(id);
        }
        const auto received = gateway.WaitForRequest(cancel);
        ASSERT_TRUE(received) << cancel;
        EXPECT_EQ(RequestIdOf(*received), id);
    }
}

TEST(LinuxIbkrTransport, ARefusedConnectFailsAtOnceWith502) {
    FakeIbGateway gateway;
    gateway.StopListening();
    RecordingIbkrSink sink;
    auto transport = CreateLinuxIbkrMarketDataTransport(sink, MinutesLong());
    const auto start = Clock::now();
    ASSERT_FALSE(transport->Connect(gateway.Settings()));
    EXPECT_LT(Clock::now() - start, test::PromptReturn);
    EXPECT_EQ(sink.Events(), std::vector<std::string>{"error -1 502"});
    EXPECT_EQ(sink.ErrorTexts(),
              std::vector<std::string>{"Connecting to IB Gateway failed with system error 111 (connection refused)"});
    EXPECT_FALSE(transport->IsConnected());
    // No socket: requests do nothing and report nothing.
    sink.Clear();
    transport->RequestMarketData(2, Aapl);
    transport->CancelHistoricalData(3);
    transport->StartApi();
    transport->ProcessMessages();
    EXPECT_TRUE(sink.Events().empty());

    // The gateway is back: the same transport connects.
    gateway.StartListening();
    ASSERT_TRUE(transport->Connect(gateway.Settings()));
    EXPECT_TRUE(Pump(*transport, [&] { return sink.Has("connectAck 220"); }));
}

TEST(LinuxIbkrTransport, ASilentGatewayFailsTheHandshakeInTime) {
    FakeIbGateway gateway(FakeIbGatewayOptions{.answerHandshake = false});
    LinuxIbkrTransportTimings timings;
    timings.connectTimeout = 300ms;
    const auto start = Clock::now();
    Connected client(gateway, timings);
    ASSERT_TRUE(client.PumpUntil("error -1 502", 5s));
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_EQ(client.sink.Events(), std::vector<std::string>{"error -1 502"});
    EXPECT_EQ(client.sink.ErrorTexts(), std::vector<std::string>{TimedOutText});
    EXPECT_FALSE(client.transport->IsConnected());
}

// A loopback port whose accept queue is full: the kernel drops further connects' SYNs, so they stay
// under way as they would towards a host that does not answer.
class UnansweringPort {
public:
    UnansweringPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener_.Port());
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~UnansweringPort() { ::close(filler_); }
    UnansweringPort(const UnansweringPort&) = delete;
    UnansweringPort& operator=(const UnansweringPort&) = delete;

    broker::IbkrConnectionSettings Settings() const { return {"127.0.0.1", listener_.Port(), 17}; }

private:
    test::SilentListener listener_{0};
    int filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

TEST(LinuxIbkrTransport, AnUnansweredConnectNeitherHoldsTheWorkerNorHangs) {
    UnansweringPort port;
    RecordingIbkrSink sink;
    {
        auto waiting = CreateLinuxIbkrMarketDataTransport(sink, MinutesLong());
        const auto start = Clock::now();
        ASSERT_TRUE(waiting->Connect(port.Settings()));
        waiting->Disconnect();
        EXPECT_LT(Clock::now() - start, test::PromptReturn) << "not the connect's time-out";
        EXPECT_TRUE(sink.Events().empty());
        // The abandoned connect holds nothing: the same transport connects at once.
        FakeIbGateway gateway;
        ASSERT_TRUE(waiting->Connect(gateway.Settings()));
        EXPECT_TRUE(Pump(*waiting, [&] { return sink.Has("connectAck 220"); }));
        waiting->Disconnect();
        sink.Clear();
    }

    LinuxIbkrTransportTimings timings;
    timings.connectTimeout = 1500ms;
    auto transport = CreateLinuxIbkrMarketDataTransport(sink, timings);
    const auto start = Clock::now();
    ASSERT_TRUE(transport->Connect(port.Settings()));
    ASSERT_TRUE(Pump(*transport, [&] { return sink.Has("error -1 502"); }));
    EXPECT_GE(Clock::now() - start, 1500ms);
    EXPECT_EQ(sink.Events(), std::vector<std::string>{"error -1 502"});
    EXPECT_EQ(sink.ErrorTexts(), std::vector<std::string>{TimedOutText});
    EXPECT_FALSE(transport->IsConnected());
}

// The gateway writes its 326 and closes at once, or aborts the socket: the error always comes first.
TEST(LinuxIbkrTransport, AnEndNeverOvertakesWhatArrivedBeforeIt) {
    for (const bool reset : {false, true}) {
        FakeIbGateway gateway(FakeIbGatewayOptions{.greetOnStartApi = false});
        gateway.OnRequest([&](const test::FakeIbGatewayRequest& request) {
            if (request.messageId == broker::TwsOutStartApi) {
                gateway.SendError(-1, 326, "client id is already in use");
                gateway.DropConnection(reset);
            }
        });
        const std::string end = reset ? "error -1 509" : "closed";
        RecordingIbkrSink sink;
        auto transport = CreateLinuxIbkrMarketDataTransport(sink);
        for (int round = 0; round < 10; ++round) {
            sink.Clear();
            ASSERT_TRUE(transport->Connect(gateway.Settings()));
            ASSERT_TRUE(Pump(*transport, [&] { return sink.Has("connectAck 220"); }));
            transport->StartApi();
            ASSERT_TRUE(Pump(*transport, [&] { return sink.Has(end); })) << end << round;
            EXPECT_EQ(sink.Events(), (std::vector<std::string>{"connectAck 220", "error -1 326", end})) << round;
            EXPECT_FALSE(transport->IsConnected());
        }
    }
}

TEST(LinuxIbkrTransport, RequestsOnALostConnectionAreAnswered504OnTheCallingThread) {
    FakeIbGateway gateway;
    Connected client(gateway);
    ASSERT_TRUE(client.Ready());
    gateway.DropConnection();
    ASSERT_TRUE(client.PumpUntil("closed"));
    EXPECT_FALSE(client.transport->IsConnected());
    client.sink.Clear();

    client.transport->RequestMarketData(2, Aapl);
    client.transport->CancelMarketData(2);
    client.transport->RequestHistoricalData(3, Aapl, IbkrHistoryRequest{"1 Y", "1 day", "TRADES", false, 1, false});
    client.transport->CancelHistoricalData(3);
    client.transport->CancelContractDetails(4);
    client.transport->RequestContractDetails(5, Aapl);
    client.transport->RequestMarketDataType(1);
    client.transport->StartApi();
    EXPECT_EQ(client.sink.Events(),
              (std::vector<std::string>{"error 2 504", "error 2 504", "error 3 504", "error 3 504", "error 4 504",
                                        "error -1 504", "error -1 504"}));
}

TEST(LinuxIbkrTransport, AFrameLongerThanTheLimitIsALostConnection) {
    FakeIbGateway gateway;
    Connected client(gateway);
    ASSERT_TRUE(client.Ready());
    std::string frame;
    broker::AppendBigEndian32(broker::TwsMaxFrameLength + 1, frame);
    gateway.SendRaw(frame + std::string(64, '\0'));
    ASSERT_TRUE(client.PumpUntil("closed"));
    EXPECT_FALSE(client.transport->IsConnected());
}

TEST(LinuxIbkrTransport, ASilentConnectionIsLostAndAnAnsweredKeepAliveIsNot) {
    LinuxIbkrTransportTimings timings;
    timings.keepAliveInterval = 100ms;
    timings.silenceLimit = 1s;
    {
        FakeIbGateway gateway;
        Connected client(gateway, timings);
        ASSERT_TRUE(client.Ready());
        ASSERT_TRUE(client.PumpUntil("closed", 5s));
        EXPECT_TRUE(gateway.WaitForRequest(broker::TwsOutCurrentTime, 2));
    }
    {
        FakeIbGateway gateway;
        gateway.OnRequest([&](const test::FakeIbGatewayRequest& request) {
            if (request.messageId == broker::TwsOutCurrentTime) {
                gateway.SendRaw(std::string("\0\0\0\x0C\0\0\0\xF9\x08\x80\x80\x80\x80\x10", 14));
            }
        });
        Connected client(gateway, timings);
        ASSERT_TRUE(client.Ready());
        // Longer than the silence limit, answered all the way.
        ASSERT_TRUE(gateway.WaitForRequest(broker::TwsOutCurrentTime, 16));
        client.transport->ProcessMessages();
        EXPECT_FALSE(client.sink.Has("closed"));
        EXPECT_TRUE(client.transport->IsConnected());
    }
}

TEST(LinuxIbkrTransport, NoSecondCarriesMoreThanFiftyMessages) {
    FakeIbGateway gateway(FakeIbGatewayOptions{.greetOnStartApi = false});
    Connected client(gateway);
    ASSERT_TRUE(client.PumpUntil("connectAck 220"));
    constexpr int Count = 120;
    const auto start = Clock::now();
    for (int id = 1; id <= Count; ++id) {
        client.transport->CancelMarketData(id);
    }
    ASSERT_TRUE(gateway.WaitForRequest(broker::TwsOutCancelMarketData, Count, 10s));
    const auto requests = gateway.Requests();
    ASSERT_EQ(requests.size(), std::size_t{Count});
    // A message arrives no sooner than it was sent, so message k shows the pacing from the first send
    // on, however late the gateway's thread was to read the earlier ones.
    for (std::size_t k = 0; k < requests.size(); ++k) {
        EXPECT_GE(requests[k].receivedAt - start, std::chrono::seconds(k / 50)) << k;
        EXPECT_EQ(RequestIdOf(requests[k]), static_cast<std::int32_t>(k + 1));
    }
}

TEST(LinuxIbkrTransport, DisconnectReturnsQuicklyInEveryPhaseAndReportsNothing) {
    using Phase = std::function<void(FakeIbGateway&, Connected&)>;
    const std::vector<std::pair<const char*, Phase>> phases = {
        {"handshake", [](FakeIbGateway&, Connected&) {}},
        {"live and streaming",
         [](FakeIbGateway& gateway, Connected& client) {
             ASSERT_TRUE(client.Ready());
             for (int i = 0; i < 2000; ++i) {
                 gateway.SendTickPrice(2, 1, 100 + i, "100");
             }
         }},
        {"sending into a full socket",
         [](FakeIbGateway&, Connected& client) {
             ASSERT_TRUE(client.Ready());
             for (int i = 0; i < 500; ++i) {
                 client.transport->RequestMarketData(i, Aapl);
             }
         }},
    };
    for (const auto& [name, reach] : phases) {
        FakeIbGateway gateway(FakeIbGatewayOptions{.answerHandshake = std::string(name) != "handshake"});
        Connected client(gateway, MinutesLong());
        reach(gateway, client);
        client.sink.Clear();
        const auto start = Clock::now();
        client.transport->Disconnect();
        EXPECT_LT(Clock::now() - start, test::PromptReturn) << name;
        EXPECT_FALSE(client.transport->IsConnected()) << name;
        client.transport->ProcessMessages();
        EXPECT_TRUE(client.sink.Events().empty()) << name;
    }
}

TEST(LinuxIbkrTransport, ConnectWhileConnectedStartsAfreshOnANewSocket) {
    FakeIbGateway gateway;
    Connected client(gateway);
    ASSERT_TRUE(client.Ready());
    gateway.SendTickPrice(2, 1, 99, "100");
    ASSERT_TRUE(client.PumpUntil("price 2 0 99"));
    gateway.SendTickPrice(2, 1, 98, "100");  // may or may not have arrived: it belongs to the old connection
    ASSERT_TRUE(client.transport->Connect(gateway.Settings()));
    ASSERT_TRUE(gateway.WaitForConnections(2));
    client.sink.Clear();
    ASSERT_TRUE(client.Ready());
    EXPECT_FALSE(client.sink.Has("price 2 0 98"));
    EXPECT_FALSE(client.sink.Has("closed"));
}

// A client that disconnects inside a callback gets nothing more of that connection.
TEST(LinuxIbkrTransport, DisconnectInsideACallbackEndsDelivery) {
    struct DisconnectingSink final : RecordingIbkrSink {
        broker::IbkrMarketDataTransport* transport = nullptr;
        void OnTickPrice(std::int32_t requestId, std::int32_t kind, double price) override {
            RecordingIbkrSink::OnTickPrice(requestId, kind, price);
            transport->Disconnect();
        }
    };
    FakeIbGateway gateway;
    DisconnectingSink sink;
    auto transport = CreateLinuxIbkrMarketDataTransport(sink);
    sink.transport = transport.get();
    ASSERT_TRUE(transport->Connect(gateway.Settings()));
    ASSERT_TRUE(Pump(*transport, [&] { return sink.Has("connectAck 220"); }));
    transport->StartApi();
    ASSERT_TRUE(Pump(*transport, [&] { return sink.Has("error -1 2158"); }));
    // Written together, so the ticks usually reach the transport before it delivers the first.
    gateway.OnRequest([&](const test::FakeIbGatewayRequest&) {
        gateway.SendTickPrice(2, 1, 10, "100");
        gateway.SendTickPrice(2, 1, 11, "100");
        gateway.SendTickPrice(2, 1, 12, "100");
    });
    transport->CancelMarketData(9);
    ASSERT_TRUE(Pump(*transport, [&] { return sink.Has("price 2 0 10"); }));
    EXPECT_FALSE(transport->IsConnected());
    const auto events = sink.Events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("price"); }),
              1);
    EXPECT_FALSE(sink.Has("closed"));
    transport->RequestMarketData(2, Aapl);
    transport->ProcessMessages();
    EXPECT_EQ(sink.Events(), events);
}

// A last-price tick without a size: one sink call each.
std::string LastTick(std::int32_t requestId, double price) {
    tws::TickPrice tick;
    tick.set_reqid(requestId);
    tick.set_ticktype(4);
    tick.set_price(price);
    std::string frame;
    broker::AppendTwsFrame(broker::TwsInTickPrice, tick, frame);
    return frame;
}

struct CountingSink final : RecordingIbkrSink {
    std::atomic<std::uint64_t> ticks{0};
    void OnTickPrice(std::int32_t, std::int32_t, double) override { ++ticks; }
};

constexpr std::uint64_t MiB = 1024 * 1024;

// A gateway that sends without pause while the client is busy elsewhere: the socket thread stops
// reading once a few MiB wait, TCP holds the gateway back, and every tick arrives afterwards.
TEST(LinuxIbkrTransport, AFloodingGatewayIsHeldBackAndNothingIsDropped) {
    FakeIbGateway gateway;
    CountingSink sink;
    auto transport = CreateLinuxIbkrMarketDataTransport(sink);
    ASSERT_TRUE(transport->Connect(gateway.Settings()));
    ASSERT_TRUE(Pump(*transport, [&] { return sink.Has("connectAck 220"); }));
    const auto before = test::ResidentBytes();
    constexpr std::uint64_t Ticks = 2'000'000;
    const std::string tick = LastTick(2, 185.25);
    gateway.Flood(tick, Ticks);
    EXPECT_FALSE(gateway.WaitUntilSentOrHeldBack());
    EXPECT_LT(gateway.BytesSent(), Ticks * tick.size() / 2);
    if (!test::SanitizedBuild) {
        EXPECT_LT(test::ResidentBytes(), before + 40 * MiB);
    }

    ASSERT_TRUE(Pump(
        *transport, [&] { return sink.ticks == Ticks; }, 60s));
    EXPECT_TRUE(transport->IsConnected());
}

// A frame of the largest size needs its room only while it passes: the read buffer and the queue give
// it back once the frame is delivered. (An unknown message id, so the decoder has nothing to build.)
TEST(LinuxIbkrTransport, AFrameOfTheLargestSizeIsNotKept) {
    if (test::SanitizedBuild) {
        GTEST_SKIP() << "a figure of memory";
    }
    // Large blocks straight from the system and back, so the figure is what the transport holds, not
    // what the allocator keeps at hand.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    FakeIbGateway gateway;
    CountingSink sink;
    auto transport = CreateLinuxIbkrMarketDataTransport(sink);
    ASSERT_TRUE(transport->Connect(gateway.Settings()));
    ASSERT_TRUE(Pump(*transport, [&] { return sink.Has("connectAck 220"); }));
    ::malloc_trim(0);
    const auto before = test::ResidentBytes();
    std::string head;
    broker::AppendBigEndian32(broker::TwsMaxFrameLength, head);
    broker::AppendBigEndian32(999, head);
    // Sent in pieces, so the gateway itself never holds the whole frame.
    const std::string piece(64 * 1024, '\0');
    const std::uint64_t pieces = (broker::TwsMaxFrameLength - 4) / piece.size();
    gateway.SendRaw(head);
    gateway.Flood(piece, pieces);
    gateway.SendRaw(std::string(broker::TwsMaxFrameLength - 4 - pieces * piece.size(), '\0'));
    for (const std::uint64_t ticks : {1, 2}) {
        gateway.SendRaw(LastTick(2, 1));
        ASSERT_TRUE(Pump(
            *transport, [&] { return sink.ticks == ticks; }, 60s));
    }
    ::malloc_trim(0);
    EXPECT_LT(test::ResidentBytes(), before + 12 * MiB) << (test::ResidentBytes() - before) / MiB << " MiB kept";
}

// Frames a gateway sends before its handshake reply are skipped however many there are, and the
// reply is still found among them.
TEST(LinuxIbkrTransport, FramesBeforeTheHandshakeReplyAreSkipped) {
    FakeIbGateway gateway(FakeIbGatewayOptions{.answerHandshake = false});
    Connected client(gateway);
    ASSERT_TRUE(gateway.WaitForConnections(1));
    const auto before = test::ResidentBytes();
    gateway.Flood(LastTick(2, 99), 1'000'000);
    gateway.SendRaw(FakeIbGateway::HandshakeReply());
    gateway.SendRaw(LastTick(2, 7.5));
    ASSERT_TRUE(client.PumpUntil("price 2 2 7.5", 60s));
    EXPECT_EQ(client.sink.Events(), (std::vector<std::string>{"connectAck 220", "price 2 2 7.5"}));
    if (!test::SanitizedBuild) {
        EXPECT_LT(test::ResidentBytes(), before + 40 * MiB);
    }
}

// A host name is looked up apart from the caller: neither the connect nor a disconnect waits for a
// lookup that hangs, and a name that resolves connects as an address does.
TEST(LinuxIbkrTransport, AHostNameIsLookedUpWithoutHoldingTheCaller) {
    FakeIbGateway gateway;
    auto settings = gateway.Settings();
    settings.host = "localhost";
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    int lookups = 0;
    const HostLookupSeam hold = [&](const std::string&) {
        std::unique_lock lock(mutex);
        ++lookups;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
    };
    {
        RecordingIbkrSink sink;
        auto transport = CreateLinuxIbkrMarketDataTransport(sink, {}, hold);
        const auto start = Clock::now();
        ASSERT_TRUE(transport->Connect(settings));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return lookups == 1; }));
        }
        transport.reset();
        // The lookup stays held: a reset that waited for it would never return.
        EXPECT_LT(Clock::now() - start, test::PromptReturn);
        EXPECT_TRUE(sink.Events().empty());
    }
    {
        std::lock_guard lock(mutex);
        held = false;
    }
    changed.notify_all();

    RecordingIbkrSink sink;
    auto transport = CreateLinuxIbkrMarketDataTransport(sink, {}, hold);
    ASSERT_TRUE(transport->Connect(settings));
    ASSERT_TRUE(Pump(*transport, [&] { return sink.Has("connectAck 220"); }));
    EXPECT_TRUE(transport->IsConnected());

    // A name that does not resolve is a failed connect.
    settings.host = "no-such-host.invalid";
    ASSERT_TRUE(transport->Connect(settings));
    sink.Clear();
    ASSERT_TRUE(Pump(
        *transport, [&] { return sink.Has("error -1 502"); }, 30s));
    EXPECT_FALSE(transport->IsConnected());
    // In the resolver's words, which depend on the machine's name service.
    ASSERT_EQ(sink.ErrorTexts().size(), 1u);
    EXPECT_EQ(sink.ErrorTexts()[0].rfind("Connecting to IB Gateway failed with system error ", 0), 0u)
        << sink.ErrorTexts()[0];
}

// The socket thread touches only the transport, so the sink may go right after the transport, and
// the stream in flight does not hold the destruction up.
TEST(LinuxIbkrTransport, DestroyedWhileTheGatewayStreams) {
    FakeIbGateway gateway;
    auto sink = std::make_unique<RecordingIbkrSink>();
    auto transport = CreateLinuxIbkrMarketDataTransport(*sink);
    ASSERT_TRUE(transport->Connect(gateway.Settings()));
    ASSERT_TRUE(Pump(*transport, [&] { return sink->Has("connectAck 220"); }));
    for (int i = 0; i < 1000; ++i) {
        gateway.SendTickPrice(2, 1, 100 + i, "100");
    }
    gateway.DropConnection();
    ASSERT_TRUE(Pump(*transport, [&] { return sink->Has("price 2 0 100"); }));
    const auto delivered = sink->Events();
    const auto start = Clock::now();
    transport.reset();
    EXPECT_LT(Clock::now() - start, test::PromptReturn);
    EXPECT_EQ(sink->Events(), delivered);
    sink.reset();
}

}  // namespace
}  // namespace vantora::platform::linux
