#include <optional>
#include <utility>

#include "broker/BrokerTransport.h"
#include "broker/ConnectionScope.h"
#include "broker/JsonReader.h"
#include "broker/SensitiveString.h"
#include "broker/alpaca/AlpacaClientImplementation.h"
#include "broker/alpaca/AlpacaRest.h"
#include "broker/alpaca/AlpacaStreamEvents.h"
#include "broker/alpaca/AlpacaStreamMessages.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;
using transport::SocketInboxEventKind;

constexpr std::uint64_t MaxMessageBytes = 262144;
constexpr std::uint64_t MaxQueuedBytes = 1048576;
constexpr std::uint64_t MaxQueuedEvents = 4096;
constexpr std::string_view SendText = "Sending the Alpaca WebSocket message";

bool SendAuthentication(transport::MessageWebSocket& socket, const AlpacaCredentials& credentials,
                        transport::ActiveOperationRegistry& registry, std::uint64_t token, std::string& error) {
    sensitive::SensitiveString message;
    if (!BuildAuthenticationMessage(credentials, message)) {
        error = "The Alpaca authentication message is too large";
        return false;
    }
    const bool sent =
        transport::SendWebSocketText(socket, message.view(), registry, token, AlpacaMaxSendBytes, SendText, error);
    message.Reset();
    return sent;
}

bool SendSubscription(transport::MessageWebSocket& socket, const std::vector<std::string>& symbols, int mode,
                      transport::ActiveOperationRegistry& registry, std::uint64_t token, std::string& error) {
    std::string message;
    if (!BuildSubscriptionMessage(symbols, mode, message)) {
        error = "The Alpaca subscription request is too large";
        return false;
    }
    return transport::SendWebSocketText(socket, message, registry, token, AlpacaMaxSendBytes, SendText, error);
}

enum class Outcome { Continue, End };

}  // namespace

// One stream session: connect, authenticate, subscribe in two steps with the REST bootstrap in between,
// then apply events until the session fails, is superseded or stopped, or hands over to a reconnect.
void AlpacaMarketDataClient::Implementation::RunSubscription(const SubscriptionRequest& request) {
    const std::uint64_t token = request.generation;
    std::vector<SymbolMarketState> states;
    states.reserve(request.symbols.size());
    for (const auto& symbol : request.symbols) {
        states.emplace_back(symbol);
    }
    const EasternTimeZone timeZone;
    PublishStateIfCurrent(token, ConnectionStateConnecting, MakeQuotes(states), {});
    if (!timeZone.IsValid()) {
        FailSubscription(request, states, "The New York time zone is unavailable");
        return;
    }
    const std::string_view feed = AlpacaCredentials::FeedName(credentials->feed);
    if (feed.empty()) {
        FailSubscription(request, states, "The configured Alpaca feed is invalid");
        return;
    }
    if (!dependencies.transport) {
        FailSubscription(request, states, {});
        return;
    }

    const std::unique_ptr<transport::HttpClient> http = dependencies.transport->CreateHttpClient();
    const std::string streamUrl = dependencies.streamOrigin + "/v2/" + std::string(feed);
    const auto inboxHolder =
        std::make_shared<transport::SocketInbox>("The Alpaca", MaxMessageBytes, MaxQueuedBytes, MaxQueuedEvents);
    const auto socketHolder = dependencies.transport->CreateMessageWebSocket();
    if (!http || !socketHolder) {
        FailSubscription(request, states, {});
        return;
    }
    auto& webSocket = *socketHolder;
    auto& inboxRef = *inboxHolder;
    webSocket.SetMaxMessageSize(static_cast<std::uint32_t>(MaxMessageBytes));
    const std::weak_ptr<transport::SocketInbox> weakInbox = inboxHolder;
    webSocket.SetMessageReceivedHandler([weakInbox](const transport::WebSocketMessageEvent& event) {
        transport::ReadWebSocketMessage(weakInbox, event, "Reading the Alpaca WebSocket message");
    });
    webSocket.SetClosedHandler([weakInbox](std::uint16_t status) {
        if (const auto inbox = weakInbox.lock()) {
            inbox->CloseWithStatus(status);
        }
    });

    if (!AdoptConnection(token, socketHolder, inboxHolder)) {
        inboxRef.Stop();
        transport::CloseSocket(socketHolder);
        return;
    }
    const transport::ConnectionScope<Implementation> guard(*this, socketHolder, inboxHolder);

    std::string error;
    if (!transport::AwaitRegisteredOperation(webSocket.ConnectAsync(streamUrl), *this, token,
                                             "Connecting to the Alpaca WebSocket", error)) {
        if (IsOperationCurrent(token)) {
            FailSubscription(request, states, std::move(error));
        }
        return;
    }
    LogStreamEvent(DiagnosticLevel::Info, "websocket_connected", {}, {});
    if (!IsOperationCurrent(token)) {
        return;
    }

    AlpacaSessionContext context{*http, *credentials, *this, token, timeZone, dependencies.restOrigin, error};
    int phase = 0;

    // A failure from a REST step or a send of an outdated request ends quietly.
    const auto fail = [&](std::string text) {
        FailSubscription(request, states, std::move(text));
        return Outcome::End;
    };
    const auto failIfCurrent = [&]() {
        if (!IsOperationCurrent(token)) {
            return Outcome::End;
        }
        return fail(error);
    };
    const auto reload = [&](SymbolMarketState& state, bool& changed) {
        if (!ReloadSymbolState(context, state)) {
            return failIfCurrent();
        }
        if (!IsOperationCurrent(token)) {
            return Outcome::End;
        }
        changed = changed || phase == 4;
        return Outcome::Continue;
    };

    const auto handleEvent = [&](std::string_view event, bool& changed) -> Outcome {
        const auto kind = JsonMemberString(event, "T");
        if (!kind) {
            return fail("Alpaca returned an invalid WebSocket event");
        }
        if (*kind == "error") {
            std::string text = "Alpaca WebSocket protocol error";
            if (const auto code = JsonMemberUnsigned(event, "code")) {
                text += ' ';
                text += std::to_string(*code);
            }
            return fail(std::move(text));
        }
        if (*kind == "success") {
            const auto msg = JsonMemberString(event, "msg");
            if (phase == 0 && msg && *msg == "connected") {
                if (!SendAuthentication(webSocket, *credentials, *this, token, error)) {
                    return failIfCurrent();
                }
                LogStreamEvent(DiagnosticLevel::Info, "authentication_sent", {}, {});
                phase = 1;
            } else if (phase == 1 && msg && *msg == "authenticated") {
                if (!SendSubscription(webSocket, request.symbols, AlpacaBootstrapSubscription, *this, token, error)) {
                    return failIfCurrent();
                }
                LogStreamEvent(DiagnosticLevel::Info, "authenticated", {}, {});
                phase = 2;
            }
            return Outcome::Continue;
        }
        if (*kind == "subscription") {
            if (phase == 2) {
                if (!AreStreamsConfirmed(event, request.symbols, false)) {
                    return fail("Alpaca did not confirm the bootstrap streams");
                }
                LogStreamEvent(DiagnosticLevel::Info, "bootstrap_subscription_confirmed", {}, {});
                NewYorkDate sessionDate;
                if (!CurrentNewYorkTime(timeZone, sessionDate, error)) {
                    return fail(error);
                }
                for (auto& state : states) {
                    if (!ApplySessionDate(context, state, sessionDate, true)) {
                        return failIfCurrent();
                    }
                    LogStreamEvent(DiagnosticLevel::Info, "historical_metrics_loaded", state.quote.symbol, {});
                }
                if (!IsOperationCurrent(token)) {
                    return Outcome::End;
                }
                if (!SendSubscription(webSocket, request.symbols, AlpacaFullSubscription, *this, token, error)) {
                    return failIfCurrent();
                }
                phase = 3;
                return Outcome::Continue;
            }
            if (phase == 3) {
                if (!AreStreamsConfirmed(event, request.symbols, true)) {
                    return fail("Alpaca did not confirm every requested stream");
                }
                LogStreamEvent(DiagnosticLevel::Info, "full_subscription_confirmed", {}, {});
                for (auto& state : states) {
                    if (!ApplySnapshot(context, state)) {
                        return failIfCurrent();
                    }
                    LogStreamEvent(DiagnosticLevel::Info, "snapshot_loaded", state.quote.symbol, {});
                }
                if (!IsOperationCurrent(token)) {
                    return Outcome::End;
                }
                phase = 4;
                MarkLive(token);
                changed = true;
                return Outcome::Continue;
            }
            return fail("Alpaca did not confirm every requested stream");
        }
        if (kind->size() != 1 || std::string_view("qtdbucxs").find((*kind)[0]) == std::string_view::npos || phase < 3) {
            return Outcome::Continue;
        }
        if (!JsonMemberString(event, "S")) {
            return fail("Alpaca returned a market data event without a symbol");
        }
        const auto index = FindSymbolIndex(event, request.symbols);
        if (!index) {
            return Outcome::Continue;
        }
        SymbolMarketState& state = states[*index];
        std::optional<NewYorkDate> rollover;
        error.clear();
        int result = ApplyStreamEvent(event, state.quote.symbol, state, timeZone, rollover, error);
        if (result == AlpacaEventRollover) {
            if (!rollover) {
                return fail("Alpaca omitted the session rollover date");
            }
            if (!ApplySessionDate(context, state, *rollover, true) || !ApplySnapshot(context, state)) {
                return failIfCurrent();
            }
            if (!IsOperationCurrent(token)) {
                return Outcome::End;
            }
            error.clear();
            result = ApplyStreamEvent(event, state.quote.symbol, state, timeZone, rollover, error);
            if (result == AlpacaEventRollover || result == AlpacaEventFailed) {
                return fail(error.empty() ? std::string("Reapplying the Alpaca session event failed") : error);
            }
            if (result == AlpacaEventReload) {
                return reload(state, changed);
            }
            changed = changed || phase == 4;
            return Outcome::Continue;
        }
        switch (result) {
        case AlpacaEventChanged:
            changed = changed || phase == 4;
            return Outcome::Continue;
        case AlpacaEventReload:
            return reload(state, changed);
        case AlpacaEventFailed:
            return fail(error);
        default:
            return Outcome::Continue;
        }
    };

    for (;;) {
        transport::SocketInboxEvent next = inboxRef.WaitNext();
        switch (next.kind) {
        case SocketInboxEventKind::Stopped:
            return;
        case SocketInboxEventKind::Closed:
        case SocketInboxEventKind::ReadFailed:
            if (phase == 4 && ScheduleAutomaticReconnect(request, next.text)) {
                return;
            }
            FailSubscription(request, states, std::move(next.text));
            return;
        case SocketInboxEventKind::OverLimit:
            FailSubscription(request, states, std::move(next.text));
            return;
        case SocketInboxEventKind::Message:
            break;
        }
        JsonCursor cursor = JsonBeginArray(next.text);
        if (!JsonCursorValid(cursor)) {
            FailSubscription(request, states, "Alpaca returned an invalid WebSocket message");
            return;
        }
        bool changed = false;
        while (const auto element = JsonNextElement(cursor)) {
            if (handleEvent(*element, changed) == Outcome::End) {
                return;
            }
        }
        if (!JsonCursorValid(cursor)) {
            FailSubscription(request, states, "Alpaca returned an invalid WebSocket event array");
            return;
        }
        if (changed && phase == 4) {
            PublishStateIfCurrent(token, ConnectionStateLive, MakeQuotes(states), {});
        }
        if (!IsOperationCurrent(token)) {
            return;
        }
    }
}

}  // namespace vantora::broker
