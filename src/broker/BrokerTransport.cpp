/*
 * Sends WebSocket text with a size check and a short-write check, and closes sockets without
 * letting any exception escape.
 */
#include "broker/BrokerTransport.h"

namespace vantora::broker::transport {

std::string ExceedsSupportedSizeText(std::string_view what) {
    std::string text(what);
    text += " exceeds the supported size";
    return text;
}

bool SendWebSocketText(MessageWebSocket& socket, std::string_view bytes, ActiveOperationRegistry& registry,
                       std::uint64_t token, std::uint64_t limit, std::string_view what, std::string& error) {
    // Checked before sending, so an oversize message costs no I/O and is never registered.
    if (bytes.size() > limit) {
        error = ExceedsSupportedSizeText(what);
        return false;
    }
    try {
        const auto stored = AwaitRegisteredOperation(socket.SendAsync(bytes), registry, token, what, error);
        if (!stored) {
            return false;
        }
        // A send that completes but reports fewer bytes than it was given, such as 10 of 12,
        // counts as a failure.
        if (*stored != bytes.size()) {
            error = std::string(what) + " was incomplete";
            return false;
        }
        return true;
    } catch (...) {
        error = FailedText(what);
        return false;
    }
}

void CloseSocket(const std::shared_ptr<MessageWebSocket>& socket) noexcept {
    if (socket) {
        try {
            socket->Close();
        } catch (...) {
        }
    }
}

}  // namespace vantora::broker::transport
