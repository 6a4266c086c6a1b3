#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "broker/ActiveOperation.h"
#include "broker/HttpClient.h"
#include "broker/MessageWebSocket.h"
#include "broker/SensitiveString.h"

namespace vantora::broker::transport {

inline constexpr std::size_t HttpChunkBytes = 16384;

std::string ExceedsSupportedSizeText(std::string_view what);

// Zeroes a body's characters and empties it; a wiping string type (one with Clear) wipes itself.
template <typename Body>
void WipeBody(Body& body) {
    if constexpr (requires { body.Clear(); }) {
        body.Clear();
    } else {
        sensitive::SecureZero(body.data(), body.size());
        body.clear();
    }
}

// Appends one received chunk; the whole body stays at most limit bytes. The chunk is appended straight
// from the reader's buffer, so wipe has no temporary copy to clear.
template <typename Body>
bool AppendBufferBytes(const sensitive::WipedBytes& buffer, std::uint64_t limit, std::string_view what, Body& body,
                       std::string& error, [[maybe_unused]] bool wipe) {
    const std::uint64_t length = buffer.Length();
    if (length == 0) {
        return true;
    }
    if (length > limit || body.size() > limit - length) {
        error = ExceedsSupportedSizeText(what);
        return false;
    }
    body.append(buffer.View().data(), buffer.Length());
    return true;
}

// Reads a whole response body of at most limit bytes. Sensitive mode wipes body first, reserves limit
// bytes so that it never reallocates, and zeroes the chunk buffer after every round.
template <typename Body>
bool ReadHttpResponseBody(HttpResponseMessage& response, ActiveOperationRegistry& registry, std::uint64_t token,
                          std::uint64_t limit, std::string_view what, Body& body, std::string& error, bool sensitive) {
    std::shared_ptr<sensitive::WipedBytes> chunk;
    const auto wipeChunk = [&chunk, sensitive] {
        if (sensitive && chunk) {
            sensitive::SecureZero(chunk->Data(), chunk->Capacity());
            chunk->SetLength(0);
        }
    };
    try {
        if (sensitive) {
            WipeBody(body);
            body.reserve(limit);
        }
        const auto contentLength = response.ContentLength();
        if (contentLength && *contentLength > limit) {
            error = ExceedsSupportedSizeText(what);
            return false;
        }
        const auto stream = AwaitRegisteredOperation(response.ReadAsInputStreamAsync(), registry, token,
                                                     std::string(what) + " stream", error);
        if (!stream) {
            return false;
        }
        if (!*stream) {
            error = FailedText(what);
            return false;
        }
        if (!sensitive) {
            body.clear();
            if (contentLength) {
                body.reserve(*contentLength);
            }
        }
        chunk = std::make_shared<sensitive::WipedBytes>(static_cast<std::uint32_t>(HttpChunkBytes));
        for (;;) {
            chunk->SetLength(0);
            const auto read = AwaitRegisteredOperation((*stream)->ReadAsync(chunk), registry, token, what, error);
            if (!read) {
                wipeChunk();
                return false;
            }
            if (*read == 0) {
                wipeChunk();
                return true;
            }
            const bool appended = AppendBufferBytes(*chunk, limit, what, body, error, sensitive);
            wipeChunk();
            if (!appended) {
                return false;
            }
        }
    } catch (...) {
        wipeChunk();
        error = FailedText(what);
        return false;
    }
}

// Sends one text message of at most limit bytes.
bool SendWebSocketText(MessageWebSocket& socket, std::string_view bytes, ActiveOperationRegistry& registry,
                       std::uint64_t token, std::uint64_t limit, std::string_view what, std::string& error);

// Never fails; nothing when socket is null.
void CloseSocket(const std::shared_ptr<MessageWebSocket>& socket) noexcept;

}  // namespace vantora::broker::transport
