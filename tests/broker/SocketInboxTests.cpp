/*
 * Tests SocketInbox, the queue between a WebSocket reader and a consumer that waits on it.
 * Messages come out in order, and breaking a size or count limit produces a single OverLimit event
 * ahead of anything queued. The first close of any kind wins and is repeated to every later wait,
 * and Stop wakes a blocked waiter. The last tests check how ReadWebSocketMessage turns one read
 * result into one inbox event, and that it does nothing once the inbox is gone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "broker/SocketInbox.h"

namespace vantora::broker::transport {
namespace {

// Four messages of this size total 1048576 bytes, exactly the queued-byte limit these inboxes are
// built with.
constexpr std::uint64_t MessageLimit = 262144;

std::shared_ptr<SocketInbox> MakeAlpacaInbox() {
    return std::make_shared<SocketInbox>("The Alpaca", MessageLimit, 1048576, 4096);
}

void ExpectEvent(SocketInbox& inbox, SocketInboxEventKind kind, const std::string& text) {
    const auto event = inbox.WaitNext();
    EXPECT_EQ(event.kind, kind);
    EXPECT_EQ(event.text, text);
}

TEST(SocketInboxTest, MessagesComeOutInOrder) {
    auto inbox = MakeAlpacaInbox();
    inbox->PushMessage("[1]");
    inbox->PushMessage(std::string(MessageLimit, 'x'));
    ExpectEvent(*inbox, SocketInboxEventKind::Message, "[1]");
    EXPECT_EQ(inbox->WaitNext().text.size(), MessageLimit);
}

TEST(SocketInboxTest, LimitsCloseWithOverLimitAheadOfQueuedMessages) {
    struct Case {
        const char* name;
        int pushes;
        std::size_t size;
        std::string text;
    };
    // 4097 one-byte messages exceed the 4096-event limit. Five full messages total 1310720 bytes,
    // over the 1048576-byte limit. Either way OverLimit comes out before the messages already
    // queued.
    const Case cases[] = {
        {"one message too long", 1, MessageLimit + 1, "The Alpaca WebSocket message exceeds the supported size"},
        {"event count", 4097, 1, "The Alpaca WebSocket inbox exceeds the supported size"},
        {"queued bytes", 5, MessageLimit, "The Alpaca WebSocket inbox exceeds the supported size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inbox = MakeAlpacaInbox();
        for (int i = 0; i < c.pushes; ++i) {
            inbox->PushMessage(std::string(c.size, 'x'));
        }
        ExpectEvent(*inbox, SocketInboxEventKind::OverLimit, c.text);
    }
}

TEST(SocketInboxTest, ExactlyAtTheLimitsEverythingIsQueued) {
    auto inbox = MakeAlpacaInbox();
    // Four full messages reach the byte limit exactly without going over it.
    for (int i = 0; i < 4; ++i) {
        inbox->PushMessage(std::string(MessageLimit, 'x'));
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(inbox->WaitNext().kind, SocketInboxEventKind::Message);
    }
    // Taking messages frees their room again.
    for (int i = 0; i < 4096; ++i) {
        // 4096 one-byte messages reach the event limit exactly once the earlier messages have been
        // taken.
        inbox->PushMessage("m");
    }
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(inbox->WaitNext().kind, SocketInboxEventKind::Message);
    }
}

TEST(SocketInboxTest, FirstCloseWinsAndIsRepeatedToLaterWaits) {
    auto inbox = MakeAlpacaInbox();
    // After status 1000, the later Stop, error and message are all ignored.
    inbox->CloseWithStatus(1000);
    inbox->Stop();
    inbox->CloseWithError("late");
    inbox->PushMessage("late");
    for (int i = 0; i < 2; ++i) {
        ExpectEvent(*inbox, SocketInboxEventKind::Closed, "The Alpaca WebSocket closed with status 1000");
    }
}

TEST(SocketInboxTest, PeerCloseAndReadFailureComeAfterTheMessagesBeforeThemAndStopOvertakes) {
    struct Case {
        const char* name;
        std::function<void(SocketInbox&)> end;
        std::vector<std::string> texts;  // the messages still delivered
        SocketInboxEventKind kind;
        std::string text;
    };
    // A peer close or a read failure comes after the messages queued before it. Stop discards
    // queued messages and overtakes them. Stop after a peer close still reports the close, but no
    // messages. "[late]" is never delivered.
    const Case cases[] = {
        {"peer close",
         [](SocketInbox& inbox) { inbox.CloseWithStatus(1008); },
         {"[1]", "[2]"},
         SocketInboxEventKind::Closed,
         "The Alpaca WebSocket closed with status 1008"},
        {"read failure",
         [](SocketInbox& inbox) { inbox.CloseWithError("broken"); },
         {"[1]", "[2]"},
         SocketInboxEventKind::ReadFailed,
         "broken"},
        {"stop", [](SocketInbox& inbox) { inbox.Stop(); }, {}, SocketInboxEventKind::Stopped, ""},
        {"stop after a peer close",
         [](SocketInbox& inbox) {
             inbox.CloseWithStatus(1000);
             inbox.Stop();
         },
         {},
         SocketInboxEventKind::Closed,
         "The Alpaca WebSocket closed with status 1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inbox = MakeAlpacaInbox();
        inbox->PushMessage("[1]");
        inbox->PushMessage("[2]");
        c.end(*inbox);
        inbox->PushMessage("[late]");
        for (const auto& text : c.texts) {
            ExpectEvent(*inbox, SocketInboxEventKind::Message, text);
        }
        for (int i = 0; i < 2; ++i) {
            ExpectEvent(*inbox, c.kind, c.text);
        }
    }
}

TEST(SocketInboxTest, StopWakesABlockedWaiter) {
    auto inbox = MakeAlpacaInbox();
    auto waiter = std::async(std::launch::async, [inbox] { return inbox->WaitNext(); });
    // The 20 ms timeout shows the waiter is blocked on the empty inbox before Stop is called.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    inbox->Stop();
    const auto event = waiter.get();
    EXPECT_EQ(event.kind, SocketInboxEventKind::Stopped);
    EXPECT_EQ(event.text, "");
}

TEST(SocketInboxTest, ReadWebSocketMessageTurnsEachEventIntoOneInboxEvent) {
    const std::string what = "Reading the Schwab WebSocket message";
    const std::string oversized(MessageLimit + 1, 'x');
    struct Case {
        WebSocketMessageEvent args;
        SocketInboxEventKind kind;
        std::string text;
    };
    // Bytes over the limit and the oversize flag both become OverLimit. A failure adds the system
    // error code, plus its words in parentheses when given, and with no code it says only
    // "failed". Every text starts with what, not with the inbox name.
    const Case cases[] = {
        {{.bytes = "{\"a\":1}"}, SocketInboxEventKind::Message, "{\"a\":1}"},
        {{.bytes = oversized}, SocketInboxEventKind::OverLimit, what + " exceeds the supported size"},
        {{.oversize = true}, SocketInboxEventKind::OverLimit, what + " exceeds the supported size"},
        {{.failed = true, .systemError = 110},
         SocketInboxEventKind::ReadFailed,
         what + " failed with system error 110"},
        {{.failed = true, .systemError = 104, .systemErrorWords = "connection reset by peer"},
         SocketInboxEventKind::ReadFailed,
         what + " failed with system error 104 (connection reset by peer)"},
        {{.failed = true}, SocketInboxEventKind::ReadFailed, what + " failed"},
    };
    for (const auto& c : cases) {
        auto inbox = std::make_shared<SocketInbox>("The Schwab", MessageLimit, 1048576, 4096);
        ReadWebSocketMessage(inbox, c.args, what);
        ExpectEvent(*inbox, c.kind, c.text);
    }
}

TEST(SocketInboxTest, MessageAfterTheInboxWasDroppedIsIgnored) {
    std::weak_ptr<SocketInbox> weak;
    {
        auto inbox = MakeAlpacaInbox();
        weak = inbox;
    }
    // Only a weak pointer is passed, so the call finds the inbox destroyed and leaves it expired.
    ReadWebSocketMessage(weak, {.bytes = "[]"}, "Reading the Alpaca WebSocket message");
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vantora::broker::transport
