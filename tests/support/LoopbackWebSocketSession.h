#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "support/LoopbackTlsServer.h"

namespace vantora::test {

using LoopbackTlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

struct WebSocketPeerRecord;

// One upgraded connection of the loopback server, on the server thread. Its frames go out whole and
// unmasked; one reader takes the client's frames, answering pings and close frames or leaving them
// unanswered as the server was told. After the close handshake it ends the TLS session and the socket.
class LoopbackWebSocketSession : public std::enable_shared_from_this<LoopbackWebSocketSession> {
public:
    // early: what the client sent after its upgrade request.
    static std::shared_ptr<LoopbackWebSocketSession> Create(LoopbackTlsStream stream, std::string early,
                                                            ReceivedHttpRequest upgrade, WebSocketHandlers handlers,
                                                            bool answersCloseFrames);

    // What a test holds; usable from any thread, also after the session has gone.
    const std::shared_ptr<WebSocketPeer>& Peer() const { return peer_; }
    // Runs the onOpen handler.
    void Open();
    // Takes the client's frames from now on, unless the peer is silent.
    void StartReading();
    // Closes the socket at once.
    void Abort();

    void Send(std::string text);
    // Status 0 sends a close frame without a code.
    void Close(std::uint16_t status);

private:
    LoopbackWebSocketSession(LoopbackTlsStream stream, std::string early, std::shared_ptr<WebSocketPeerRecord> record,
                             WebSocketHandlers handlers, bool answersCloseFrames);
    void Queue(std::string frame, bool next, bool close = false);
    void WriteNext();
    void CloseSent();
    void ReadOn();
    void Read();
    bool TakeFrames();
    void Teardown();
    void DrainUntilClosed();
    void Received(std::string text);
    void Ended();

    LoopbackTlsStream stream_;
    std::string raw_;                 // bytes read and not yet taken as frames
    std::string partial_;             // the message whose last frame has not come yet
    std::deque<std::string> writes_;  // the front is on the wire
    std::shared_ptr<WebSocketPeerRecord> record_;
    WebSocketHandlers handlers_;
    bool answers_;  // pongs and close answers
    bool reading_ = false;
    bool closeQueued_ = false;
    bool closeSent_ = false;
    bool closeReceived_ = false;
    std::shared_ptr<WebSocketPeer> peer_;
};

}  // namespace vantora::test
