#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "broker/ibkr/tws/TwsFraming.h"
#include "broker/ibkr/tws/TwsRequestEncoder.h"
#include "broker/ibkr/tws/TwsSendPacer.h"
#include "broker/ibkr/tws/TwsSignal.h"
#include "platform/linux/transport/LinuxIbkrMarketDataTransport.h"

namespace vantora::platform::linux {

// What the socket thread hands over, in arrival order: frames, the handshake's version, its own
// errors and the end of the stream.
struct TwsInbox {
    struct Item {
        enum class Kind { Frame, ConnectAck, Error, Closed } kind;
        std::size_t offset = 0;
        std::size_t length = 0;
        std::int32_t value = 0;
    };
    std::string bytes;
    std::vector<Item> items;

    void Push(Item::Kind kind, std::int32_t value, std::string_view body = {});
    std::string_view Body(const Item& item) const { return std::string_view(bytes).substr(item.offset, item.length); }
    void Clear() {
        bytes.clear();
        items.clear();
    }
};

// One connected TWS socket and the thread that reads and writes it: it waits for the handshake reply
// until the deadline, cuts frames, paces what is sent, sends the keep-alive, and issues the signal
// whenever it queued something. It never calls out; destroying it stops and joins the thread.
class LinuxTwsConnection {
public:
    // Takes the socket (connected, or with its connect still under way) and sends the handshake request
    // first; empty when no thread could start.
    static std::unique_ptr<LinuxTwsConnection> Start(int fd, bool connected, broker::TwsSignal& signal,
                                                     const LinuxIbkrTransportTimings& timings,
                                                     std::chrono::steady_clock::time_point handshakeDeadline);
    ~LinuxTwsConnection();
    LinuxTwsConnection(const LinuxTwsConnection&) = delete;
    LinuxTwsConnection& operator=(const LinuxTwsConnection&) = delete;

    // False once the stream ended, failed or was found corrupt.
    bool Connected() const { return connected_.load(); }
    // Whole frames, sent in order.
    void Send(std::string_view frames);
    // Swaps everything received so far into `into` (whose old contents are dropped).
    void TakeReceived(TwsInbox& into);

private:
    using Clock = std::chrono::steady_clock;

    LinuxTwsConnection(int fd, int wakeFd, bool connected, broker::TwsSignal& signal,
                       const LinuxIbkrTransportTimings& timings);
    void Wake() const;
    void Run(Clock::time_point handshakeDeadline) noexcept;
    void Loop(Clock::time_point handshakeDeadline);
    bool Read(Clock::time_point now);
    bool Flush(Clock::time_point now, bool& wantWrite, std::optional<Clock::time_point>& nextSlot);
    // Ends the connection from the socket thread: queues what the client is told, then the thread returns.
    void Lose(TwsInbox::Item::Kind kind, std::int32_t code);

    const int fd_;
    const int wakeFd_;
    broker::TwsSignal& signal_;
    const LinuxIbkrTransportTimings timings_;

    // Shared with the owner.
    std::atomic<bool> connected_{true};
    std::mutex mutex_;
    bool stopping_ = false;
    TwsInbox inbox_;
    std::string outbox_;

    // The socket thread's own.
    broker::TwsFrameReader frames_;
    broker::TwsSendPacer pacer_;
    broker::TwsRequestEncoder keepAliveEncoder_;
    std::string sending_;
    std::size_t sendOffset_ = 0;
    std::size_t frameEnd_ = 0;
    bool connecting_ = false;
    bool handshakeDone_ = false;
    bool keepAlive_ = false;
    Clock::time_point lastReceive_;
    Clock::time_point nextKeepAlive_;

    std::thread thread_;
};

}  // namespace vantora::platform::linux
