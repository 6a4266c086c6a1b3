/*
 * Tests the transport helpers over scripted doubles of the HTTP and WebSocket interfaces.
 * ReadHttpResponseBody opens a response's input stream and reads it chunk by chunk into a body
 * under a size limit. In sensitive mode the body is a SensitiveString and the chunk buffers are
 * checked for wiping. SendWebSocketText is checked for its size limit and the stored byte count,
 * CloseSocket for null handling, and HttpRequestMessage for its header rules.
 * AlwaysCurrentRegistry accepts everything, so only the scripted results decide each outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "broker/BrokerTransport.h"

namespace vantora::broker::transport {
namespace {

class AlwaysCurrentRegistry : public ActiveOperationRegistry {
public:
    // Every token counts as current and every registration succeeds, so no read or send is
    // cancelled as stale.
    bool IsOperationCurrent(std::uint64_t) override { return true; }
    bool RegisterActiveOperation(std::uint64_t, std::shared_ptr<AsyncInfo>) override { return true; }
    void UnregisterActiveOperation(const std::shared_ptr<AsyncInfo>&) override {}
};

// Hands out the scripted chunks one read at a time and keeps every buffer it was given.
class ScriptedStream : public HttpInputStream {
public:
    // Keeps every buffer offered, so the test can inspect it after the read has finished.
    std::shared_ptr<AsyncOperation<std::size_t>> ReadAsync(std::shared_ptr<sensitive::WipedBytes> buffer) override {
        buffers.push_back(buffer);
        auto operation = std::make_shared<AsyncOperation<std::size_t>>();
        // With no chunks left the read completes with 0 bytes, which ends the body.
        if (chunks.empty()) {
            operation->Complete(0);
            return operation;
        }
        const std::string chunk = std::move(chunks.front());
        chunks.pop_front();
        // Copies the chunk into the caller's buffer and records its length, as a stream fills the
        // buffer it is handed.
        operation->CompleteWith([&] {
            std::copy(chunk.begin(), chunk.end(), buffer->Data());
            buffer->SetLength(static_cast<std::uint32_t>(chunk.size()));
            return chunk.size();
        });
        return operation;
    }
    std::deque<std::string> chunks;
    std::vector<std::shared_ptr<sensitive::WipedBytes>> buffers;
};

class ScriptedResponse : public HttpResponseMessage {
public:
    int StatusCode() const override { return 200; }
    std::optional<std::uint64_t> ContentLength() const override { return contentLength; }
    std::shared_ptr<AsyncOperation<std::shared_ptr<HttpInputStream>>> ReadAsInputStreamAsync() override {
        ++streamOpens;
        auto operation = std::make_shared<AsyncOperation<std::shared_ptr<HttpInputStream>>>();
        // When opened is set it replaces the scripted stream. streamOpens counts the calls, so a
        // test can see whether the body was read at all.
        operation->Complete(opened ? opened : std::shared_ptr<HttpInputStream>(stream));
        return operation;
    }
    // Splits the body into full chunks, as a fast connection delivers it.
    void SetBody(std::size_t size) {
        // A size of 0 queues no chunk, so the first read ends the stream; otherwise every chunk is
        // HttpChunkBytes long except perhaps a shorter last one.
        for (std::size_t sent = 0; sent < size; sent += HttpChunkBytes) {
            stream->chunks.push_back(std::string(std::min(HttpChunkBytes, size - sent), 'b'));
        }
    }
    std::optional<std::uint64_t> contentLength;
    std::shared_ptr<ScriptedStream> stream = std::make_shared<ScriptedStream>();
    std::shared_ptr<HttpInputStream> opened;  // replaces the scripted stream when set
    int streamOpens = 0;
};

constexpr std::uint64_t RestLimit = 1048576;
const std::string ReadWhat = "Reading the Alpaca HTTP response";

TEST(ReadHttpResponseBodyTest, BodySizesAgainstTheLimit) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> contentLength;
        std::size_t bodySize;
        bool ok;
        int streamOpens;
    };
    // A declared length over the limit fails without opening the stream. Without a declared
    // length, the excess is found only while reading. A body of exactly the limit passes either
    // way.
    const Case cases[] = {
        {"declared length over the limit fails before reading", RestLimit + 1, RestLimit + 1, false, 0},
        {"streamed body over the limit", std::nullopt, RestLimit + 1, false, 1},
        {"body of exactly the limit", std::nullopt, RestLimit, true, 1},
        {"declared body of exactly the limit", RestLimit, RestLimit, true, 1},
        {"empty body", std::nullopt, 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedResponse response;
        response.contentLength = c.contentLength;
        response.SetBody(c.bodySize);
        AlwaysCurrentRegistry registry;
        std::string body = "old";
        std::string error;
        // The final false selects the ordinary string body.
        EXPECT_EQ(ReadHttpResponseBody(response, registry, 1, RestLimit, ReadWhat, body, error, false), c.ok);
        EXPECT_EQ(response.streamOpens, c.streamOpens);
        if (c.ok) {
            // The body is replaced, not appended to: "old" is gone and only the streamed bytes
            // remain.
            EXPECT_EQ(body.size(), c.bodySize);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, "Reading the Alpaca HTTP response exceeds the supported size");
        }
    }
}

TEST(ReadHttpResponseBodyTest, SensitiveModeWipesChunksAndNeverReallocates) {
    constexpr std::uint64_t limit = 65536;
    ScriptedResponse response;
    response.stream->chunks = {std::string(HttpChunkBytes, 's'), std::string(100, 't')};
    AlwaysCurrentRegistry registry;
    sensitive::SensitiveString body("previous secret");
    std::string error;
    // true selects sensitive mode, reading into a SensitiveString.
    ASSERT_TRUE(
        ReadHttpResponseBody(response, registry, 1, limit, "Reading the Schwab token response", body, error, true));
    EXPECT_EQ(body.view(), std::string(HttpChunkBytes, 's') + std::string(100, 't'));
    // The capacity equals the limit: the body is reserved once at full size and is not grown as
    // chunks arrive.
    EXPECT_EQ(body.capacity(), limit);
    ASSERT_FALSE(response.stream->buffers.empty());
    for (const auto& buffer : response.stream->buffers) {
        // Every chunk buffer is zero across its whole capacity once the read is done.
        EXPECT_TRUE(std::all_of(buffer->Data(), buffer->Data() + buffer->Capacity(), [](auto c) { return c == 0; }));
    }
}

TEST(ReadHttpResponseBodyTest, FailedChunkKeepsWhatArrivedAndReportsTheError) {
    class FailingStream : public HttpInputStream {
    public:
        std::shared_ptr<AsyncOperation<std::size_t>> ReadAsync(std::shared_ptr<sensitive::WipedBytes> buffer) override {
            auto operation = std::make_shared<AsyncOperation<std::size_t>>();
            // The first read yields the single byte 'a'; every later read fails with code 104.
            if (reads++ == 0) {
                operation->CompleteWith([&] {
                    buffer->Data()[0] = 'a';
                    buffer->SetLength(1);
                    return std::size_t{1};
                });
            } else {
                operation->Fail(104);
            }
            return operation;
        }
        int reads = 0;
    };
    ScriptedResponse response;
    response.opened = std::make_shared<FailingStream>();
    AlwaysCurrentRegistry registry;
    std::string body;
    std::string error;
    EXPECT_FALSE(ReadHttpResponseBody(response, registry, 1, RestLimit, ReadWhat, body, error, false));
    // Bytes that arrived before the failure stay in the body, and the error carries the code.
    EXPECT_EQ(body, "a");
    EXPECT_EQ(error, "Reading the Alpaca HTTP response failed with system error 104");
}

class RecordingSocket : public MessageWebSocket {
public:
    void SetMaxMessageSize(std::uint32_t) override {}
    void SetMessageReceivedHandler(MessageReceivedHandler) override {}
    void SetClosedHandler(ClosedHandler) override {}
    std::shared_ptr<AsyncAction> ConnectAsync(std::string_view) override { return nullptr; }
    std::shared_ptr<AsyncOperation<std::uint32_t>> SendAsync(std::string_view bytes) override {
        sent.emplace_back(bytes);
        auto operation = std::make_shared<AsyncOperation<std::uint32_t>>();
        // Reports shortBy fewer bytes stored than it was given, which makes a send incomplete.
        operation->Complete(static_cast<std::uint32_t>(bytes.size()) - shortBy);
        return operation;
    }
    void Close() noexcept override { ++closes; }
    std::vector<std::string> sent;
    std::uint32_t shortBy = 0;
    int closes = 0;
};

TEST(SendWebSocketTextTest, LimitAndIncompleteStore) {
    const std::string what = "Sending the Alpaca WebSocket message";
    struct Case {
        std::size_t size;
        std::uint32_t shortBy;
        bool ok;
        std::size_t sends;
        std::string error;
    };
    // 65536 bytes, the limit, are sent. 65537 are refused before any send. A stored count one byte
    // short gives "was incomplete".
    const Case cases[] = {
        {65536, 0, true, 1, ""},
        {65537, 0, false, 0, what + " exceeds the supported size"},
        {10, 1, false, 1, what + " was incomplete"},
    };
    for (const auto& c : cases) {
        RecordingSocket socket;
        socket.shortBy = c.shortBy;
        AlwaysCurrentRegistry registry;
        std::string error;
        EXPECT_EQ(SendWebSocketText(socket, std::string(c.size, 'x'), registry, 1, 65536, what, error), c.ok);
        EXPECT_EQ(socket.sent.size(), c.sends);
        EXPECT_EQ(error, c.error);
    }
}

TEST(CloseSocketTest, ClosesAndIgnoresNull) {
    auto socket = std::make_shared<RecordingSocket>();
    CloseSocket(socket);
    // The null socket is skipped, so only the real one is closed.
    CloseSocket(nullptr);
    EXPECT_EQ(socket->closes, 1);
}

TEST(HttpRequestMessageTest, HeadersAreValidatedAndRemovable) {
    HttpRequestMessage request(HttpMethod::Post, "https://example.test/v1/oauth/token");
    EXPECT_TRUE(request.TryAppendHeader("Authorization", "Basic abc"));
    // A CR LF in a value, a space in a name and an empty name are all refused.
    EXPECT_FALSE(request.TryAppendHeader("X-Evil", "a\r\nHost: other"));
    EXPECT_FALSE(request.TryAppendHeader("Bad Name", "v"));
    EXPECT_FALSE(request.TryAppendHeader("", "v"));
    // Content headers need content to be set first.
    EXPECT_FALSE(request.TryAppendContentHeader("Content-Type", "text/plain"));  // no content yet
    sensitive::SensitiveBuffer content;
    ASSERT_TRUE(content.Assign("a=b"));
    request.SetContent(content.Buffer());
    EXPECT_EQ(request.Content(), "a=b");
    EXPECT_TRUE(request.TryAppendContentHeader("Content-Type", "application/x-www-form-urlencoded"));
    ASSERT_EQ(request.HeaderCount(), 2u);
    // The content header sits at index 1, after Authorization.
    EXPECT_EQ(request.HeaderName(1), "Content-Type");
    // Removal matches the name without regard to case, so "authorization" removes "Authorization".
    request.RemoveHeader("authorization");
    request.DetachContent();
    // Detaching the content also drops its content headers, so no header is left.
    EXPECT_EQ(request.HeaderCount(), 0u);
    EXPECT_FALSE(request.HasContent());
}

}  // namespace
}  // namespace vantora::broker::transport
