#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
#include "platform/linux/transport/LinuxHostResolver.h"
#include "platform/linux/transport/LinuxIbkrMarketDataTransport.h"

namespace vantora::platform::linux {

// What the socket thread hands over, in arrival order: frames and the handshake's version, then at
// most one ending (its own error or the end of the stream) with the system's cause when there is
// one, kept apart so that recording it never allocates.
struct TwsInbox {
    struct Item {
        enum class Kind { Frame, ConnectAck, Error, Closed } kind;
        std::size_t offset = 0;
        std::size_t length = 0;
        std::int32_t value = 0;
    };
    std::string bytes;
    std::vector<Item> items;
    std::optional<Item> ending;
    boost::system::error_code endingCause;

    void Push(Item::Kind kind, std::int32_t value, std::string_view body = {});
    std::string_view Body(const Item& item) const { return std::string_view(bytes).substr(item.offset, item.length); }
    // What the queued frames hold in memory.
    std::size_t Footprint() const noexcept { return bytes.size() + items.size() * sizeof(Item); }
    // Keeps the buffers for the next batch unless one large batch grew them.
    void Clear() noexcept;
};

// Undecoded frames queued for the worker, at most; one more frame may go past it. A full inbox stops
// the reading, so TCP holds the gateway back and nothing is dropped.
inline constexpr std::size_t TwsInboxLimit = 4 * 1024 * 1024;

// One connected TWS socket and the thread that reads and writes it: it waits for the handshake reply
// until the deadline, cuts frames, paces what is sent, sends the keep-alive, and issues the signal
// whenever it queued something. It never calls out; destroying it stops and joins the thread.
class LinuxTwsConnection {
public:
    // Takes the socket (connected, or with its connect still under way) and sends the handshake request
    // first; empty, with the socket closed, when no thread could start.
    static std::unique_ptr<LinuxTwsConnection> Start(int fd, bool connected, broker::TwsSignal& signal,
                                                     const LinuxIbkrTransportTimings& timings,
                                                     std::chrono::steady_clock::time_point handshakeDeadline) noexcept;
    // The same for a host name: its lookup runs apart and is abandoned with the connection, and the
    // socket thread then connects to each address in turn.
    static std::unique_ptr<LinuxTwsConnection> StartByName(const std::string& host, std::int32_t port,
                                                           broker::TwsSignal& signal,
                                                           const LinuxIbkrTransportTimings& timings,
                                                           std::chrono::steady_clock::time_point handshakeDeadline,
                                                           HostLookupSeam beforeHostLookup) noexcept;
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
    enum class Queued { Room, Full, Corrupt };
    // Where a host name's lookup leaves its result; it outlives the connection when the lookup does.
    struct LookupMailbox {
        std::mutex mutex;
        bool open = true;
        int wakeFd = -1;
        std::function<void()> delivery;
    };

    LinuxTwsConnection(int fd, int wakeFd, bool connected, broker::TwsSignal& signal,
                       const LinuxIbkrTransportTimings& timings);
    static std::unique_ptr<LinuxTwsConnection> Launch(std::unique_ptr<LinuxTwsConnection> connection,
                                                      Clock::time_point handshakeDeadline) noexcept;
    void Wake() const;
    void Run(Clock::time_point handshakeDeadline) noexcept;
    void Loop(Clock::time_point handshakeDeadline);
    // Connects to the next address of the lookup; false once none is left.
    bool ConnectNextAddress();
    // The connect failed for good: no address is left, or the lookup found none.
    void FailConnect() noexcept;
    bool Read(Clock::time_point now);
    Queued QueueFrames(Clock::time_point now, bool& queued);
    bool Flush(Clock::time_point now, bool& wantWrite, std::optional<Clock::time_point>& nextSlot);
    // Ends the connection from the socket thread: records what the client is told, then the thread
    // returns. It allocates nothing, so it also ends a thread that ran out of memory.
    void Lose(TwsInbox::Item::Kind kind, std::int32_t code, boost::system::error_code cause = {}) noexcept;

    int fd_;
    const int wakeFd_;
    broker::TwsSignal& signal_;
    const LinuxIbkrTransportTimings timings_;

    // Shared with the owner.
    std::atomic<bool> connected_{true};
    std::mutex mutex_;
    bool stopping_ = false;
    TwsInbox inbox_;
    std::string outbox_;
    std::shared_ptr<LookupMailbox> lookup_;

    // The socket thread's own.
    bool resolving_ = false;
    HostAddresses addresses_;
    std::size_t nextAddress_ = 0;
    // Why the lookup or the last address tried failed.
    boost::system::error_code connectFailure_;
    bool readPaused_ = false;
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
