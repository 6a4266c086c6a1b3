/*
 * Implements the inbox as a mutex-guarded deque with a condition variable. Handler callbacks feed
 * it through PushMessage and the close calls, and the consumer takes events with WaitNext, TryNext
 * or WaitNextFor. Messages are capped per message, in total queued bytes and in event count, and
 * breaching any cap closes the inbox. Once closed, nothing more is queued. The final event is
 * appended once and then returned again by every later take, so the consumer never blocks after
 * the end. ReadWebSocketMessage turns a received-message event into one of these calls and
 * swallows any exception.
 */
#include "broker/SocketInbox.h"

#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>

#include "broker/ActiveOperation.h"

namespace vantora::broker::transport {

class SocketInbox::Implementation {
public:
    Implementation(std::string name, std::uint64_t maxMessageBytes, std::uint64_t maxQueuedBytes,
                   std::uint64_t maxQueuedEvents)
        : name(std::move(name)),
          maxMessageBytes(maxMessageBytes),
          maxQueuedBytes(maxQueuedBytes),
          maxQueuedEvents(maxQueuedEvents) {}

    // Called with the mutex held. Setting open to false first makes every later PushMessage drop
    // its message.
    void CloseLocked(SocketInboxEventKind kind, std::string text) {
        open = false;
        // A peer close or a read failure comes after the messages that arrived before it, and those are
        // valid data (an error the peer sends before closing, say): they stay ahead of it. Limits and a
        // local stop mean the queued messages are no longer wanted.
        if (kind != SocketInboxEventKind::Closed && kind != SocketInboxEventKind::ReadFailed) {
            queue.clear();
            queuedBytes = 0;
        }
        finalEvent = SocketInboxEvent{kind, std::move(text)};
        // The final event goes to the back, so messages kept ahead of it are delivered first; the
        // copy in finalEvent serves repeated takes.
        queue.push_back(finalEvent);
        wake.notify_one();
    }

    // A stop while the final event still waits behind messages: the first reason stays, the messages go.
    void DropMessagesAheadOfTheEndLocked() {
        // After a close the final event is always the last entry, so everything before it is a
        // message, and a size of 1 means only the final event remains. Bytes drop to zero because
        // the final event was never counted.
        if (queue.size() > 1) {
            queue.erase(queue.begin(), std::prev(queue.end()));
            queuedBytes = 0;
        }
    }

    SocketInboxEvent PopLocked() {
        if (queue.empty()) {
            // Callers reach this with an empty queue only after a close, so the stored final event
            // is returned again.
            return finalEvent;
        }
        SocketInboxEvent event = std::move(queue.front());
        queue.pop_front();
        // Only messages were added to queuedBytes, so only they are subtracted.
        if (event.kind == SocketInboxEventKind::Message) {
            queuedBytes -= event.text.size();
        }
        return event;
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<SocketInboxEvent> queue;
    const std::string name;
    const std::uint64_t maxMessageBytes;
    const std::uint64_t maxQueuedBytes;
    const std::uint64_t maxQueuedEvents;
    // The sum of the sizes of queued messages; it never exceeds maxQueuedBytes, so the subtraction
    // in PushMessage cannot wrap.
    std::uint64_t queuedBytes = 0;
    // Becomes false at the first close and never returns to true.
    bool open = true;
    // Kept so that a wait after the end repeats it rather than blocking forever.
    SocketInboxEvent finalEvent;
};

SocketInbox::SocketInbox(std::string name, std::uint64_t maxMessageBytes, std::uint64_t maxQueuedBytes,
                         std::uint64_t maxQueuedEvents)
    : implementation_(
          std::make_unique<Implementation>(std::move(name), maxMessageBytes, maxQueuedBytes, maxQueuedEvents)) {}

SocketInbox::~SocketInbox() = default;

void SocketInbox::PushMessage(std::string text) {
    auto& self = *implementation_;
    std::lock_guard lock(self.mutex);
    if (!self.open) {
        return;
    }
    const std::uint64_t size = text.size();
    // One oversized message ends the connection outright and discards the queued messages.
    if (size > self.maxMessageBytes) {
        self.CloseLocked(SocketInboxEventKind::OverLimit, self.name + " WebSocket message exceeds the supported size");
        return;
    }
    // Both caps apply: with maxQueuedBytes 1000 and 900 queued, 100 bytes remain, so a 150-byte
    // message closes the inbox instead of being queued.
    if (self.queue.size() < self.maxQueuedEvents && size <= self.maxQueuedBytes - self.queuedBytes) {
        self.queue.push_back(SocketInboxEvent{SocketInboxEventKind::Message, std::move(text)});
        self.queuedBytes += size;
        self.wake.notify_one();
        return;
    }
    self.CloseLocked(SocketInboxEventKind::OverLimit, self.name + " WebSocket inbox exceeds the supported size");
}

void SocketInbox::CloseWithStatus(std::uint16_t status) {
    Close(SocketInboxEventKind::Closed,
          implementation_->name + " WebSocket closed with status " + std::to_string(status));
}

void SocketInbox::CloseWithError(std::string text) {
    Close(SocketInboxEventKind::ReadFailed, std::move(text));
}

void SocketInbox::Stop() {
    Close(SocketInboxEventKind::Stopped, std::string());
}

void SocketInbox::Close(SocketInboxEventKind kind, std::string text) {
    auto& self = *implementation_;
    std::lock_guard lock(self.mutex);
    // The first close wins; any later Closed, ReadFailed or OverLimit is ignored.
    if (self.open) {
        self.CloseLocked(kind, std::move(text));
    } else if (kind == SocketInboxEventKind::Stopped) {
        self.DropMessagesAheadOfTheEndLocked();
    }
}

SocketInboxEvent SocketInbox::WaitNext() {
    auto& self = *implementation_;
    std::unique_lock lock(self.mutex);
    // Wakes on a queued event or on a close; after a close with an empty queue, PopLocked repeats
    // the final event.
    self.wake.wait(lock, [&self] { return !self.queue.empty() || !self.open; });
    return self.PopLocked();
}

std::optional<SocketInboxEvent> SocketInbox::TryNext() {
    auto& self = *implementation_;
    std::lock_guard lock(self.mutex);
    // A closed inbox with an empty queue does not return nothing: it returns the final event.
    if (self.queue.empty() && self.open) {
        return std::nullopt;
    }
    return self.PopLocked();
}

std::optional<SocketInboxEvent> SocketInbox::WaitNextFor(std::chrono::milliseconds timeout) {
    auto& self = *implementation_;
    {
        std::unique_lock lock(self.mutex);
        // With a predicate, wait_for returns false only when the timeout passed with nothing
        // ready.
        if (!self.wake.wait_for(lock, timeout, [&self] { return !self.queue.empty() || !self.open; })) {
            return std::nullopt;
        }
    }
    // The lock is released and taken again by WaitNext; with the single consumer the condition
    // still holds, so WaitNext returns without blocking.
    return WaitNext();
}

std::uint64_t SocketInbox::MaxMessageBytes() const {
    return implementation_->maxMessageBytes;
}

void ReadWebSocketMessage(const std::weak_ptr<SocketInbox>& weakInbox, const WebSocketMessageEvent& args,
                          std::string_view what) noexcept {
    // The inbox may already be destroyed once its owner is gone; the event is then dropped.
    const auto inbox = weakInbox.lock();
    if (!inbox) {
        return;
    }
    try {
        if (args.failed) {
            inbox->CloseWithError(args.systemError
                                      ? SystemErrorText(what, SystemError{*args.systemError, args.systemErrorWords})
                                      : FailedText(what));
            return;
        }
        // The transport's oversize flag or a length over the cap closes with OverLimit directly,
        // with text built from what rather than from the inbox name.
        if (args.oversize || args.bytes.size() > inbox->MaxMessageBytes()) {
            inbox->Close(SocketInboxEventKind::OverLimit, std::string(what) + " exceeds the supported size");
            return;
        }
        // The bytes are copied into a string, and PushMessage then applies the queue limits.
        inbox->PushMessage(std::string(args.bytes));
    } catch (...) {
        // The function is noexcept, so a second failure is swallowed here rather than terminating
        // the program.
        try {
            inbox->CloseWithError(FailedText(what));
        } catch (...) {
        }
    }
}

}  // namespace vantora::broker::transport
