/*
 * Runs one accepted WebSocket over a TLS stream and records what the client sends. Create builds
 * the session together with a PeerHandle that tests use from any thread: Send and Close are posted
 * onto the stream's executor, while the shared WebSocketPeerRecord, guarded by its mutex and
 * condition variable, carries messages, pings and the end back to waiting tests. On the executor,
 * reads append to raw_, which starts with the early bytes, TakeFrames handles whole frames, and
 * writes_ queues outgoing frames with one write in flight. After close frames have gone both ways,
 * Teardown shuts down TLS and TCP and drains until the client closes.
 */
#include "support/LoopbackWebSocketSession.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/LoopbackWebSocketFrames.h"

namespace vantora::test {

// What a test sees of a WebSocket; outlives the connection.
struct WebSocketPeerRecord {
    mutable std::mutex mutex;
    std::condition_variable changed;
    ReceivedHttpRequest upgrade;
    std::vector<std::string> received;
    // Counts the messages WaitForMessage has handed out; each call returns received[returned] and
    // advances it.
    std::size_t returned = 0;
    std::size_t pings = 0;
    bool ended = false;                       // the reading side stopped
    std::optional<std::uint16_t> closeFrame;  // the code of the client's close frame, 1005 without one
};

namespace {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;

constexpr std::size_t ReadSize = 16384;
constexpr std::size_t FragmentSize = 4096;
constexpr std::uint16_t NoCloseCode = 1005;
constexpr std::uint16_t NormalCloseCode = 1000;

// Holds the session only weakly, so a handle kept by a test never keeps the connection alive; the
// record it reads outlives the session.
class PeerHandle final : public WebSocketPeer {
public:
    PeerHandle(std::weak_ptr<LoopbackWebSocketSession> session, std::shared_ptr<WebSocketPeerRecord> record,
               asio::any_io_executor executor)
        : session_(std::move(session)), record_(std::move(record)), executor_(std::move(executor)) {}

    void Send(std::string text) override {
        Run([text = std::move(text)](LoopbackWebSocketSession& session) mutable { session.Send(std::move(text)); });
    }
    void Close(std::uint16_t status) override {
        Run([status](LoopbackWebSocketSession& session) { session.Close(status); });
    }
    // Read without the lock: upgrade is filled in before the handle exists, and nothing here
    // changes it afterwards.
    const ReceivedHttpRequest& Upgrade() const override { return record_->upgrade; }
    std::vector<std::string> Received() const override {
        std::lock_guard lock(record_->mutex);
        return record_->received;
    }
    std::optional<std::string> WaitForMessage(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(record_->mutex);
        if (!record_->changed.wait_for(lock, timeout,
                                       [this] { return record_->received.size() > record_->returned; })) {
            return std::nullopt;
        }
        return record_->received[record_->returned++];
    }
    std::optional<std::uint16_t> WaitForEnd(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(record_->mutex);
        if (!record_->changed.wait_for(lock, timeout, [this] { return record_->ended; })) {
            return std::nullopt;
        }
        // An end without a close frame reads as 0.
        return record_->closeFrame.value_or(0);
    }
    bool WaitForPings(std::size_t count, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(record_->mutex);
        // Also wakes when the connection ends, but the result depends only on the ping count.
        record_->changed.wait_for(lock, timeout, [&] { return record_->pings >= count || record_->ended; });
        return record_->pings >= count;
    }

private:
    template <typename Work>
    void Run(Work work) {
        // Checked before posting and again on the executor, since the session may end in between;
        // work for a gone session is dropped.
        if (const auto session = session_.lock()) {
            asio::post(executor_, [weak = session_, work = std::move(work)]() mutable {
                if (const auto session = weak.lock()) {
                    work(*session);
                }
            });
        }
    }
    std::weak_ptr<LoopbackWebSocketSession> session_;
    std::shared_ptr<WebSocketPeerRecord> record_;
    asio::any_io_executor executor_;
};

}  // namespace

std::shared_ptr<LoopbackWebSocketSession> LoopbackWebSocketSession::Create(LoopbackTlsStream stream, std::string early,
                                                                           ReceivedHttpRequest upgrade,
                                                                           WebSocketHandlers handlers,
                                                                           bool answersCloseFrames) {
    auto record = std::make_shared<WebSocketPeerRecord>();
    record->upgrade = std::move(upgrade);
    std::shared_ptr<LoopbackWebSocketSession> session(new LoopbackWebSocketSession(
        std::move(stream), std::move(early), record, std::move(handlers), answersCloseFrames));
    // peer_ can only be set once the shared_ptr exists, because the handle needs a weak_ptr to the
    // session; Open dereferences it.
    session->peer_ = std::make_shared<PeerHandle>(session, record, session->stream_.get_executor());
    return session;
}

LoopbackWebSocketSession::LoopbackWebSocketSession(LoopbackTlsStream stream, std::string early,
                                                   std::shared_ptr<WebSocketPeerRecord> record,
                                                   WebSocketHandlers handlers, bool answersCloseFrames)
    : stream_(std::move(stream)),
      raw_(std::move(early)),
      record_(std::move(record)),
      handlers_(std::move(handlers)),
      answers_(answersCloseFrames) {}

void LoopbackWebSocketSession::Open() {
    if (handlers_.onOpen) {
        handlers_.onOpen(*peer_);
    }
}

void LoopbackWebSocketSession::StartReading() {
    // A silent session reads only from CloseSent, for the answer to its own close frame.
    if (!handlers_.silent) {
        ReadOn();
    }
}

void LoopbackWebSocketSession::Abort() {
    boost::system::error_code ignored;
    // Closing the socket fails any pending read or write, whose handlers then report the end.
    stream_.lowest_layer().close(ignored);
}

// Longer messages go out in fragments of 4096 bytes, as Beast's server sent them; a pong or a close answer
// may go between two fragments.
void LoopbackWebSocketSession::Send(std::string text) {
    std::string_view rest = text;
    auto opcode = WebSocketOpcode::Text;
    do {
        // 10000 bytes go out as a Text frame of 4096 bytes, a Continuation frame of 4096 bytes and
        // a final Continuation frame of 1808 bytes; an empty text still sends one empty final Text
        // frame.
        const auto fragment = rest.substr(0, FragmentSize);
        rest.remove_prefix(fragment.size());
        Queue(ServerFrame(opcode, fragment, rest.empty()), false);
        opcode = WebSocketOpcode::Continuation;
    } while (!rest.empty());
}

void LoopbackWebSocketSession::Close(std::uint16_t status) {
    // Setting close drops frames queued behind this one, and CloseSent runs once it has been
    // written.
    Queue(ServerCloseFrame(status), false, true);
}

// Frames go out in the order they were asked for, except that a pong or the answer to a close frame goes
// right after the frame on the wire; nothing goes after a close frame.
void LoopbackWebSocketSession::Queue(std::string frame, bool next, bool close) {
    if (closeQueued_) {
        return;
    }
    const bool idle = writes_.empty();
    // The front is the frame being written, so next inserts right behind it. With A in flight
    // followed by B and C, a pong gives A, pong, B, C; a close answer with close set leaves A and
    // the close frame, discarding B and C.
    const auto queued = writes_.insert(next && !idle ? std::next(writes_.begin()) : writes_.end(), std::move(frame));
    if (close) {
        closeQueued_ = true;
        writes_.erase(std::next(queued), writes_.end());
    }
    // Only an empty queue had no write in flight; otherwise the running write chain picks the
    // frame up.
    if (idle) {
        WriteNext();
    }
}

void LoopbackWebSocketSession::WriteNext() {
    asio::async_write(stream_, asio::buffer(writes_.front()),
                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                          self->writes_.pop_front();
                          if (error) {
                              self->writes_.clear();
                              self->Abort();
                              // A pending read fails on the closed socket and reports the end
                              // itself; without one, the end is reported here.
                              if (!self->reading_) {
                                  self->Ended();
                              }
                          } else if (!self->writes_.empty()) {
                              self->WriteNext();
                          } else if (self->closeQueued_) {
                              self->CloseSent();
                          }
                      });
}

void LoopbackWebSocketSession::CloseSent() {
    closeSent_ = true;
    // With a read still pending, the client's close frame or disconnect reaches TakeFrames or
    // Ended through that read instead.
    if (closeReceived_ && !reading_) {
        Teardown();
    } else if (handlers_.silent) {
        ReadOn();  // for the client's answer alone
    }
}

void LoopbackWebSocketSession::ReadOn() {
    // Bytes already buffered, early bytes included, are handled before any new read; false stops
    // reading.
    if (TakeFrames()) {
        Read();
    }
}

void LoopbackWebSocketSession::Read() {
    reading_ = true;
    const auto start = raw_.size();
    // Bytes of an incomplete frame stay at the front of raw_; the read fills the space after them,
    // and raw_ is then cut back to what arrived.
    raw_.resize(start + ReadSize);
    stream_.async_read_some(
        asio::buffer(raw_.data() + start, ReadSize),
        [self = shared_from_this(), start](const boost::system::error_code& error, std::size_t read) {
            // Cleared first, so WriteNext and CloseSent know that no read completion is still to
            // come.
            self->reading_ = false;
            self->raw_.resize(start + read);
            if (error) {
                self->Ended();
                return;
            }
            self->ReadOn();
        });
}

// Takes the whole frames off the front of raw_; false once the close handshake needs no more of them.
bool LoopbackWebSocketSession::TakeFrames() {
    while (auto frame = TakeWebSocketFrame(raw_)) {
        if (frame->opcode == WebSocketOpcode::Close) {
            const std::uint16_t code = CloseFrameCode(frame->payload);
            closeReceived_ = true;
            if (!handlers_.silent) {
                std::lock_guard lock(record_->mutex);
                record_->closeFrame = code;
            }
            // This close frame answers ours, so the handshake is complete.
            if (closeSent_) {
                Teardown();
                return false;
            }
            if (closeQueued_) {
                return false;  // the teardown follows our close frame
            }
            if (answers_) {
                // 1005 means the frame had no code and is not sent on the wire, so the echo
                // carries 1000. The answer goes right behind the frame being written, reading
                // stops, and CloseSent tears down once the answer is out.
                Queue(ServerCloseFrame(code == NoCloseCode ? NormalCloseCode : code), true, true);
                return false;
            }
            continue;  // unanswered: the client ends the connection alone
        }
        if (handlers_.silent) {
            continue;  // only the answer to our close frame counts
        }
        if (frame->opcode == WebSocketOpcode::Ping) {
            {
                std::lock_guard lock(record_->mutex);
                ++record_->pings;
            }
            record_->changed.notify_all();
            if (answers_) {
                Queue(ServerFrame(WebSocketOpcode::Pong, frame->payload), true);
            }
        } else if (frame->opcode == WebSocketOpcode::Text || frame->opcode == WebSocketOpcode::Binary ||
                   frame->opcode == WebSocketOpcode::Continuation) {
            // Text, Binary and Continuation payloads join into one message until a final frame
            // arrives; Pong and other opcodes are ignored.
            partial_ += frame->payload;
            if (frame->final) {
                Received(std::exchange(partial_, std::string()));
            }
        }
    }
    return true;
}

// After the close handshake: close_notify both ways, then the socket's own end, as Beast did.
void LoopbackWebSocketSession::Teardown() {
    stream_.async_shutdown([self = shared_from_this()](const boost::system::error_code&) {
        boost::system::error_code ignored;
        // Runs whatever the TLS shutdown result, then shuts the TCP send side as well.
        self->stream_.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
        self->DrainUntilClosed();
    });
}

void LoopbackWebSocketSession::DrainUntilClosed() {
    // Reads the TCP socket below TLS and discards the bytes until the client closes; that error
    // ends the session.
    raw_.resize(ReadSize);
    stream_.next_layer().async_read_some(
        asio::buffer(raw_), [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
            if (!error) {
                self->DrainUntilClosed();
                return;
            }
            self->Abort();
            self->Ended();
        });
}

void LoopbackWebSocketSession::Received(std::string text) {
    {
        std::lock_guard lock(record_->mutex);
        record_->received.push_back(text);
    }
    record_->changed.notify_all();
    // onMessage runs after the lock is released, so it may call the peer's methods, which take the
    // same mutex.
    if (handlers_.onMessage) {
        handlers_.onMessage(*peer_, text);
    }
}

// A silent peer never ends.
void LoopbackWebSocketSession::Ended() {
    // Because ended stays false, WaitForEnd times out and WaitForPings waits out its full timeout.
    if (handlers_.silent) {
        return;
    }
    {
        std::lock_guard lock(record_->mutex);
        record_->ended = true;
    }
    record_->changed.notify_all();
}

}  // namespace vantora::test
