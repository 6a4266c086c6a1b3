/*
 * Implements the IBKR market-data transport on top of a LinuxTwsConnection. Connect either starts
 * the TCP connect itself for numeric hosts, waiting at most a short grace, or hands a name to the
 * connection's thread. Requests are encoded into one reused buffer and sent. ProcessMessages
 * drains the connection's inbox on the caller's thread: frames go through the decoder to the sink,
 * connect acks go straight to the sink, and the inbox's ending is reported last. A generation
 * counter, bumped by Disconnect, stops delivery once a sink callback has closed or replaced the
 * connection.
 */
#include "platform/linux/transport/LinuxIbkrMarketDataTransport.h"

#include <algorithm>
#include <string>
#include <utility>

#include "broker/ActiveOperation.h"
#include "broker/ibkr/tws/TwsClientErrors.h"
#include "broker/ibkr/tws/TwsMessageDecoder.h"
#include "broker/ibkr/tws/TwsRequestEncoder.h"
#include "broker/ibkr/tws/TwsSignal.h"
#include "platform/linux/transport/LinuxSystemError.h"
#include "platform/linux/transport/LinuxTcpConnect.h"
#include "platform/linux/transport/LinuxTwsConnection.h"

namespace vantora::platform::linux {

namespace {

using broker::IbkrContract;
using broker::IbkrHistoryRequest;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t ConnectFailed = broker::TwsErrorConnectFailed;
constexpr std::int32_t NotConnected = broker::TwsErrorNotConnected;
constexpr std::int32_t NoId = broker::TwsNoRequestId;
// Bounds the direct connect to min(deadline, now + 1000 ms). With the default 15000 ms timeout
// that is 1000 ms; with a 500 ms timeout it is 500 ms.
constexpr std::chrono::milliseconds ConnectGrace{1000};

// The text of a failed connect's 502: why, in the system's words, when the system gave any.
std::string ConnectFailureText(const boost::system::error_code& cause) {
    // A default error_code means no system cause was recorded, so the failure carries empty text.
    if (!cause) {
        return {};
    }
    return broker::transport::SystemErrorText("Connecting to IB Gateway", SystemErrorOf(cause));
}

class LinuxIbkrMarketDataTransport final : public broker::IbkrMarketDataTransport {
public:
    LinuxIbkrMarketDataTransport(broker::IbkrMarketDataTransportSink& sink, LinuxIbkrTransportTimings timings,
                                 HostLookupSeam beforeHostLookup)
        : sink_(sink), timings_(timings), beforeHostLookup_(std::move(beforeHostLookup)) {}
    ~LinuxIbkrMarketDataTransport() override { Disconnect(); }

    bool Connect(const broker::IbkrConnectionSettings& settings) override;
    void Disconnect() override;
    bool IsConnected() override { return connection_ && connection_->Connected(); }
    void IssueSignal() override { signal_.Issue(); }
    void WaitForSignal() override { signal_.Wait(); }
    void ProcessMessages() override;
    void StartApi() override {
        if (IsConnected()) {
            // Only sent when connected, so unlike the other requests it never reports
            // NotConnected.
            Send(NoId, [&](std::string& out) { encoder_.StartApi(clientId_, out); });
        }
    }

    void RequestContractDetails(std::int32_t requestId, const IbkrContract& contract) override {
        Send(NoId, [&](std::string& out) { encoder_.ContractDetails(requestId, contract, out); });
    }
    void CancelContractDetails(std::int32_t requestId) override {
        Send(requestId, [&](std::string& out) { encoder_.CancelContractDetails(requestId, out); });
    }
    void RequestMarketDataType(std::int32_t type) override {
        Send(NoId, [&](std::string& out) { encoder_.MarketDataType(type, out); });
    }
    void RequestMarketData(std::int32_t requestId, const IbkrContract& contract) override {
        Send(requestId, [&](std::string& out) { encoder_.MarketData(requestId, contract, out); });
    }
    void CancelMarketData(std::int32_t requestId) override {
        Send(requestId, [&](std::string& out) { encoder_.CancelMarketData(requestId, out); });
    }
    void RequestHistoricalData(std::int32_t requestId, const IbkrContract& contract,
                               const IbkrHistoryRequest& request) override {
        Send(requestId, [&](std::string& out) { encoder_.HistoricalData(requestId, contract, request, out); });
    }
    void CancelHistoricalData(std::int32_t requestId) override {
        Send(requestId, [&](std::string& out) { encoder_.CancelHistoricalData(requestId, out); });
    }

private:
    // No socket: nothing. A socket that is gone: 504 at once, on the caller's thread.
    template <typename Encode>
    void Send(std::int32_t idIfNotConnected, Encode encode) {
        // Before Connect or after Disconnect there is nothing to send to, and no error is raised.
        if (!connection_) {
            return;
        }
        if (!connection_->Connected()) {
            sink_.OnError(idIfNotConnected, NotConnected, {});
            return;
        }
        // One buffer for every request, emptied first so it holds exactly one encoded message.
        encoded_.clear();
        encode(encoded_);
        connection_->Send(encoded_);
    }

    broker::IbkrMarketDataTransportSink& sink_;
    const LinuxIbkrTransportTimings timings_;
    const HostLookupSeam beforeHostLookup_;
    // Declared before the connection, whose thread issues it, so it outlives that thread.
    broker::TwsSignal signal_;
    std::unique_ptr<LinuxTwsConnection> connection_;
    std::int32_t clientId_ = 0;
    // Changes only when a live connection is dropped; ProcessMessages compares it against its own
    // snapshot.
    std::uint64_t generation_ = 0;
    broker::TwsRequestEncoder encoder_;
    broker::TwsMessageDecoder decoder_;
    std::string encoded_;
    // Filled by TakeReceived and reused across calls.
    TwsInbox received_;
};

bool LinuxIbkrMarketDataTransport::Connect(const broker::IbkrConnectionSettings& settings) {
    // Dropping any old connection first bumps the generation, so a ProcessMessages still walking
    // the old inbox stops there.
    Disconnect();
    clientId_ = settings.clientId;
    const auto now = Clock::now();
    const auto deadline = now + timings_.connectTimeout;
    // A gateway that is there answers at once; a far or silent host, and a name's lookup, are left to the
    // socket thread, so the worker, and a stop waiting for it, is never held up for long.
    boost::system::error_code cause;
    if (const auto addresses = NumericHostAddresses(settings.host, settings.port)) {
        std::size_t next = 0;
        // next indexes the addresses and starts at the first; only this attempt runs on the
        // caller's thread.
        const auto attempt = StartTcpConnect(*addresses, next, std::min(deadline, now + ConnectGrace));
        // A socket exists, whether connected or still in progress (attempt.connected says which).
        // The connection's thread carries it on to the full deadline.
        if (attempt.fd >= 0) {
            connection_ = LinuxTwsConnection::Start(attempt.fd, attempt.connected, signal_, timings_, deadline);
        } else if (attempt.error != 0) {
            // Without a socket, a non-zero errno becomes the cause; an error of 0 leaves the text
            // empty.
            cause.assign(attempt.error, boost::system::system_category());
        }
    } else if (settings.port > 0 && settings.port <= 65535) {
        connection_ = LinuxTwsConnection::StartByName(settings.host, settings.port, signal_, timings_, deadline,
                                                      beforeHostLookup_);
    }
    if (!connection_) {
        // Reported at once on the caller's thread, not through ProcessMessages.
        sink_.OnError(NoId, ConnectFailed, ConnectFailureText(cause));
        return false;
    }
    return true;
}

// Our own close reports nothing, and nothing of the old connection reaches the next one: what was
// taken from it but not yet delivered is dropped by the next ProcessMessages.
void LinuxIbkrMarketDataTransport::Disconnect() {
    if (connection_) {
        // The generation moves only when something was dropped, so repeated Disconnect calls leave
        // it unchanged.
        connection_.reset();
        ++generation_;
    }
}

void LinuxIbkrMarketDataTransport::ProcessMessages() {
    if (!connection_) {
        return;
    }
    connection_->TakeReceived(received_);
    // Snapshot taken before any callback runs; a mismatch means a callback called Disconnect or
    // Connect.
    const std::uint64_t generation = generation_;
    for (const auto& item : received_.items) {
        // A callback that disconnected or reconnected ends this connection's messages.
        if (generation != generation_) {
            break;
        }
        switch (item.kind) {
        case TwsInbox::Item::Kind::Frame:
            decoder_.Dispatch(received_.Body(item), sink_);
            break;
        case TwsInbox::Item::Kind::ConnectAck:
            sink_.OnConnectAck(item.value);
            break;
        case TwsInbox::Item::Kind::Error:
        // Endings are reported once, after the loop, from received_.ending.
        case TwsInbox::Item::Kind::Closed:
            break;
        }
    }
    // Skipped if a callback already replaced the connection, so the old one's close or error never
    // reaches the sink.
    if (received_.ending && generation == generation_) {
        if (received_.ending->kind == TwsInbox::Item::Kind::Closed) {
            sink_.OnConnectionClosed();
        } else if (received_.ending->value == ConnectFailed) {
            // Only a connect failure carries the system's words; any other ending error is
            // reported with empty text.
            sink_.OnError(NoId, ConnectFailed, ConnectFailureText(received_.endingCause));
        } else {
            sink_.OnError(NoId, received_.ending->value, {});
        }
    }
}

}  // namespace

std::unique_ptr<broker::IbkrMarketDataTransport> CreateLinuxIbkrMarketDataTransport(
    broker::IbkrMarketDataTransportSink& sink, LinuxIbkrTransportTimings timings, HostLookupSeam beforeHostLookup) {
    return std::make_unique<LinuxIbkrMarketDataTransport>(sink, timings, std::move(beforeHostLookup));
}

}  // namespace vantora::platform::linux
