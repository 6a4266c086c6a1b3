#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broker/ibkr/IbkrMarketDataTransport.h"

namespace google::protobuf {
class MessageLite;
}

namespace vantora::test {

struct FakeIbGatewayOptions {
    // The version the handshake reply names.
    std::int32_t serverVersion = 220;
    // False: accepts connections and never answers the handshake.
    bool answerHandshake = true;
    // After startApi: managed accounts, nextValidId 1 and the farm notices 2104, 2106 and 2158.
    bool greetOnStartApi = true;
};

struct FakeIbGatewayRequest {
    std::int32_t messageId = 0;
    std::string payload;  // the protobuf bytes
    std::chrono::steady_clock::time_point receivedAt;
};

struct FakeIbGatewayBar {
    std::string time;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    std::string volume;
    std::int32_t barCount = 0;
};

// IB Gateway on 127.0.0.1, speaking the TWS socket protocol to one client at a time, scripted per test.
// Every Send goes to the current connection, in call order, from any thread (a request handler too).
class FakeIbGateway {
public:
    explicit FakeIbGateway(FakeIbGatewayOptions options = {});
    ~FakeIbGateway();
    FakeIbGateway(const FakeIbGateway&) = delete;
    FakeIbGateway& operator=(const FakeIbGateway&) = delete;

    std::uint16_t Port() const { return port_; }
    broker::IbkrConnectionSettings Settings(std::int32_t clientId = 17) const;

    // A restarting gateway: the port refuses connects until it listens again. Stopping drops the client.
    // Both return once the port is closed or open.
    void StopListening();
    void StartListening();

    // Runs on the gateway's thread for every request after the handshake.
    void OnRequest(std::function<void(const FakeIbGatewayRequest&)> handler);
    // The `occurrence`-th request (from 1) with this id since the gateway started.
    std::optional<FakeIbGatewayRequest> WaitForRequest(std::int32_t messageId, int occurrence = 1,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<FakeIbGatewayRequest> Requests() const;
    // The version range text of the last handshake.
    std::string Advertised() const;
    bool WaitForConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void SendNextValidId(std::int32_t orderId);
    void SendError(std::int32_t id, std::int32_t code, const std::string& text = {});
    void SendFarmNotices();
    void SendContractData(std::int32_t requestId, const broker::IbkrContract& contract);
    void SendContractDataEnd(std::int32_t requestId);
    void SendMarketDataType(std::int32_t requestId, std::int32_t type);
    // size empty: the field is left out.
    void SendTickPrice(std::int32_t requestId, std::int32_t tickType, double price, const std::string& size);
    void SendTickSize(std::int32_t requestId, std::int32_t tickType, const std::string& size);
    void SendTickGeneric(std::int32_t requestId, std::int32_t tickType, double value);
    void SendHistoricalData(std::int32_t requestId, const std::vector<FakeIbGatewayBar>& bars);
    void SendHistoricalDataEnd(std::int32_t requestId);
    void SendHistoricalDataUpdate(std::int32_t requestId, const FakeIbGatewayBar& bar);
    void SendCurrentTime(std::int64_t unixSeconds);
    void SendRaw(const std::string& bytes);
    // Sends `frame` `count` times in a row, in order with the other sends, as fast as the client takes
    // them, without ever holding more than a few hundred KiB of them in memory.
    void Flood(const std::string& frame, std::uint64_t count);
    // Bytes written to clients so far.
    std::uint64_t BytesSent() const;
    // Waits until everything queued so far is written (true), or until the client has taken nothing
    // for `still` although more waits (false): a gateway its client holds back.
    bool WaitUntilSentOrHeldBack(std::chrono::milliseconds still = std::chrono::milliseconds(500));
    // The reply to the handshake, for a gateway that does not answer it itself.
    static std::string HandshakeReply(std::int32_t serverVersion = 220);
    // Closes the client's socket once everything sent before has been written; with reset, aborts it
    // (the client's next read fails with a reset instead of seeing the end of the stream).
    void DropConnection(bool reset = false);

private:
    void SetListening(bool listening);
    void QueueMessage(std::int32_t messageId, const google::protobuf::MessageLite& message);

    struct Implementation;
    std::unique_ptr<Implementation> implementation_;
    std::uint16_t port_ = 0;
};

}  // namespace vantora::test
