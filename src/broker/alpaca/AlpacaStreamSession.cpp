/*
 * Runs one Alpaca market-data stream session for a subscription request on the calling thread. An
 * HTTP client serves the REST steps. The WebSocket's handlers feed a shared SocketInbox, and the
 * loop at the end reads from it. The number phase tracks the handshake: 0 waits for "connected", 1
 * has sent authentication, 2 has sent the bootstrap subscription, 3 has sent the full subscription
 * and 4 is live. Between the two subscription steps, history and then snapshots load for each
 * symbol, and the inbox is drained between symbols. Failures either end the session (fail) or
 * schedule a back-off retry, and a session that was live leaves its quotes in carriedQuotes for
 * the next try of the same generation.
 */
#include <chrono>
#include <functional>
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

// Inbox limits for one message, for the bytes queued and for the events queued; passing one yields
// an OverLimit event, which leads to a retry.
constexpr std::uint64_t MaxMessageBytes = 262144;
constexpr std::uint64_t MaxQueuedBytes = 1048576;
constexpr std::uint64_t MaxQueuedEvents = 4096;
constexpr std::string_view SendText = "Sending the Alpaca WebSocket message";

bool SendAuthentication(transport::MessageWebSocket& socket, const AlpacaCredentials& credentials,
                        transport::ActiveOperationRegistry& registry, std::uint64_t token, std::string& error) {
    // The message stays in a sensitive string, and Reset runs after the send whether or not it
    // succeeded.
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

// Stream errors that say the service is busy or dropped this client for a moment: another connection
// may pass (connection limit exceeded, slow client, internal error).
bool IsTransientStreamError(std::optional<std::uint64_t> code) {
    // Without a code the error is not transient, so the session ends through fail.
    return code && (*code == 406 || *code == 407 || *code == 500);
}

}  // namespace

// One stream session: connect, authenticate, subscribe in two steps with the REST bootstrap in between,
// then apply events until the session fails, is superseded or stopped, or hands over to a retry.
void AlpacaMarketDataClient::Implementation::RunSubscription(const SubscriptionRequest& request) {
    // The generation serves as the operation token, and each IsOperationCurrent check against it
    // lets an outdated session end quietly.
    const std::uint64_t token = request.generation;
    std::vector<SymbolMarketState> states;
    states.reserve(request.symbols.size());
    for (const auto& symbol : request.symbols) {
        states.emplace_back(symbol);
    }
    // A retry of the same list keeps the last values on screen until it goes live, and each symbol's
    // trading status until a status message changes it: Alpaca sends one only on a change.
    const bool carrying = carriedGeneration == token && carriedQuotes.size() == states.size();
    if (!carrying) {
        carriedQuotes.clear();
    }
    for (std::size_t i = 0; carrying && i < states.size(); ++i) {
        // Only the status is copied into the new states; the other carried values are shown
        // through shownQuotes until the session is live.
        states[i].quote.status = carriedQuotes[i].status;
    }
    int phase = 0;
    // For example, a retry that fails again at phase 2 still shows the carried values, while a
    // fresh list shows quotes built from the new states.
    const auto shownQuotes = [&] { return carrying && phase < 4 ? carriedQuotes : MakeQuotes(states); };

    const EasternTimeZone timeZone;
    PublishStateIfCurrent(token, ConnectionStateConnecting, shownQuotes(), {});
    // What no retry can change ends the session with its text.
    const auto fail = [&](std::string text) {
        PublishFailure(request, shownQuotes(), std::move(text));
        return Outcome::End;
    };
    // A transient failure shows its text while the back-off runs, then a new session starts.
    const auto retry = [&](std::string text, std::optional<std::chrono::milliseconds> serverDelay = std::nullopt) {
        // Only a live session refreshes the carried quotes; a failure before going live keeps
        // whatever was carried before.
        if (phase == 4) {
            carriedGeneration = token;
            carriedQuotes = MakeQuotes(states);
        }
        ScheduleRetry(request, shownQuotes(), std::move(text), serverDelay);
        return Outcome::End;
    };
    if (!timeZone.IsValid()) {
        fail("The New York time zone is unavailable");
        return;
    }
    const std::string_view feed = AlpacaCredentials::FeedName(credentials->feed);
    if (feed.empty()) {
        fail("The configured Alpaca feed is invalid");
        return;
    }
    if (!dependencies.transport) {
        // An empty text is passed when the transport or its objects are missing.
        fail({});
        return;
    }

    const std::unique_ptr<transport::HttpClient> http = dependencies.transport->CreateHttpClient();
    const std::string streamUrl = dependencies.streamOrigin + "/v2/" + std::string(feed);
    const auto inboxHolder =
        std::make_shared<transport::SocketInbox>("The Alpaca", MaxMessageBytes, MaxQueuedBytes, MaxQueuedEvents);
    const auto socketHolder = dependencies.transport->CreateMessageWebSocket();
    if (!http || !socketHolder) {
        fail({});
        return;
    }
    auto& webSocket = *socketHolder;
    auto& inboxRef = *inboxHolder;
    webSocket.SetMaxMessageSize(static_cast<std::uint32_t>(MaxMessageBytes));
    // The handlers hold only a weak pointer, so a callback that runs after the session has
    // released its inbox does nothing.
    const std::weak_ptr<transport::SocketInbox> weakInbox = inboxHolder;
    webSocket.SetMessageReceivedHandler([weakInbox](const transport::WebSocketMessageEvent& event) {
        transport::ReadWebSocketMessage(weakInbox, event, "Reading the Alpaca WebSocket message");
    });
    webSocket.SetClosedHandler([weakInbox](std::uint16_t status) {
        if (const auto inbox = weakInbox.lock()) {
            inbox->CloseWithStatus(status);
        }
    });

    // When another generation has taken over, no guard exists yet, so the inbox is stopped and the
    // socket closed here.
    if (!AdoptConnection(token, socketHolder, inboxHolder)) {
        inboxRef.Stop();
        transport::CloseSocket(socketHolder);
        return;
    }
    const transport::ConnectionScope<Implementation> guard(*this, socketHolder, inboxHolder);

    std::string error;
    if (!transport::AwaitRegisteredOperation(webSocket.ConnectAsync(streamUrl), *this, token,
                                             "Connecting to the Alpaca WebSocket", error)) {
        // A connect failure schedules a retry only while this generation is still current.
        if (IsOperationCurrent(token)) {
            retry(std::move(error));
        }
        return;
    }
    LogStreamEvent(DiagnosticLevel::Info, "websocket_connected", {}, {});
    if (!IsOperationCurrent(token)) {
        return;
    }

    AlpacaRetryHint retryHint;
    AlpacaSessionContext context{*http, *credentials, *this, token, timeZone, dependencies.restOrigin,
                                 error, retryHint};
    // True while the REST bootstrap runs between two subscription steps; messages handled meanwhile
    // must not start another.
    bool loading = false;

    // A failure from a REST step or a send of an outdated request ends quietly.
    const auto failIfCurrent = [&]() {
        if (!IsOperationCurrent(token)) {
            return Outcome::End;
        }
        // The last REST step's hint chooses between a retry, with the delay the server asked for,
        // and a final failure.
        return retryHint.transient ? retry(error, retryHint.serverDelay) : fail(error);
    };
    const auto sendFailed = [&]() {
        // A failed send counts as transient and has no server delay.
        retryHint = AlpacaRetryHint{true, std::nullopt};
        return failIfCurrent();
    };
    const auto reload = [&](SymbolMarketState& state, bool& changed) {
        if (!ReloadSymbolState(context, state)) {
            return failIfCurrent();
        }
        if (!IsOperationCurrent(token)) {
            return Outcome::End;
        }
        // Changes made before the session is live are not published; they appear in the first live
        // publish.
        changed = changed || phase == 4;
        return Outcome::Continue;
    };

    // Declared before its body because bootstrap calls it while drain itself reaches bootstrap
    // through handleInboxEvent and handleEvent.
    std::function<Outcome()> drain;
    // Loads one step of the bootstrap for every state, handling the stream's messages between the
    // requests so its inbox never fills up while they load.
    const auto bootstrap = [&](const auto& load, std::string_view stage) {
        // A subscription event drained while this is set matches neither confirmation branch and
        // ends the session through fail.
        loading = true;
        for (auto& state : states) {
            if (!load(state)) {
                loading = false;
                return failIfCurrent();
            }
            LogStreamEvent(DiagnosticLevel::Info, stage, state.quote.symbol, {});
            // The inbox is drained after each symbol's request, and anything drained may end the
            // session.
            if (drain() == Outcome::End) {
                return Outcome::End;
            }
        }
        loading = false;
        return IsOperationCurrent(token) ? Outcome::Continue : Outcome::End;
    };

    const auto handleEvent = [&](std::string_view event, bool& changed) -> Outcome {
        const auto kind = JsonMemberString(event, "T");
        if (!kind) {
            return retry("Alpaca returned an invalid WebSocket event");
        }
        if (*kind == "error") {
            std::string text = "Alpaca WebSocket protocol error";
            const auto code = JsonMemberUnsigned(event, "code");
            if (code) {
                text += ' ';
                text += std::to_string(*code);
            }
            return IsTransientStreamError(code) ? retry(std::move(text)) : fail(std::move(text));
        }
        if (*kind == "success") {
            const auto msg = JsonMemberString(event, "msg");
            // A success message in any other phase, or with any other text, is ignored.
            if (phase == 0 && msg && *msg == "connected") {
                if (!SendAuthentication(webSocket, *credentials, *this, token, error)) {
                    return sendFailed();
                }
                LogStreamEvent(DiagnosticLevel::Info, "authentication_sent", {}, {});
                phase = 1;
            } else if (phase == 1 && msg && *msg == "authenticated") {
                if (!SendSubscription(webSocket, request.symbols, AlpacaBootstrapSubscription, *this, token, error)) {
                    return sendFailed();
                }
                LogStreamEvent(DiagnosticLevel::Info, "authenticated", {}, {});
                phase = 2;
            }
            return Outcome::Continue;
        }
        if (*kind == "subscription") {
            if (phase == 2 && !loading) {
                if (!AreStreamsConfirmed(event, request.symbols, false)) {
                    return fail("Alpaca did not confirm the bootstrap streams");
                }
                LogStreamEvent(DiagnosticLevel::Info, "bootstrap_subscription_confirmed", {}, {});
                NewYorkDate sessionDate;
                // History loads for the current New York date, which is read once for all symbols.
                if (!CurrentNewYorkTime(timeZone, sessionDate, error)) {
                    return fail(error);
                }
                const auto history = [&](SymbolMarketState& state) {
                    return ApplySessionDate(context, state, sessionDate, true);
                };
                if (bootstrap(history, "historical_metrics_loaded") == Outcome::End) {
                    return Outcome::End;
                }
                // The full subscription is sent only after history has loaded for every symbol.
                if (!SendSubscription(webSocket, request.symbols, AlpacaFullSubscription, *this, token, error)) {
                    return sendFailed();
                }
                phase = 3;
                return Outcome::Continue;
            }
            if (phase == 3 && !loading) {
                if (!AreStreamsConfirmed(event, request.symbols, true)) {
                    return fail("Alpaca did not confirm every requested stream");
                }
                LogStreamEvent(DiagnosticLevel::Info, "full_subscription_confirmed", {}, {});
                const auto snapshot = [&](SymbolMarketState& state) { return ApplySnapshot(context, state); };
                if (bootstrap(snapshot, "snapshot_loaded") == Outcome::End) {
                    return Outcome::End;
                }
                phase = 4;
                MarkLive(token);
                // Forces a publish once this message is done, so the first live quotes appear even
                // when no later event changes them.
                changed = true;
                return Outcome::Continue;
            }
            return fail("Alpaca did not confirm every requested stream");
        }
        // Only event types of one character from this set are applied, and none before phase 3.
        if (kind->size() != 1 || std::string_view("qtdbucxs").find((*kind)[0]) == std::string_view::npos || phase < 3) {
            return Outcome::Continue;
        }
        if (!JsonMemberString(event, "S")) {
            return fail("Alpaca returned a market data event without a symbol");
        }
        // An event for a symbol that was not requested, or whose symbol is empty, is skipped.
        const auto index = FindSymbolIndex(event, request.symbols);
        if (!index) {
            return Outcome::Continue;
        }
        SymbolMarketState& state = states[*index];
        std::optional<NewYorkDate> rollover;
        error.clear();
        int result = ApplyStreamEvent(event, state.quote.symbol, state, timeZone, rollover, error);
        // A rollover reloads the session date and the snapshot for that symbol, then applies the
        // same event once more; a second rollover or a failure ends the session.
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
        // Covers ignored events.
        default:
            return Outcome::Continue;
        }
    };

    const auto handleInboxEvent = [&](transport::SocketInboxEvent next) -> Outcome {
        switch (next.kind) {
        // A stopped inbox ends the session without publishing anything.
        case SocketInboxEventKind::Stopped:
            return Outcome::End;
        case SocketInboxEventKind::Closed:
        case SocketInboxEventKind::ReadFailed:
            // A live session that drops keeps its quotes and asks for an automatic reconnect, and
            // fails when that is refused; earlier phases take a plain retry.
            if (phase == 4) {
                carriedGeneration = token;
                carriedQuotes = MakeQuotes(states);
                if (!ScheduleAutomaticReconnect(request, next.text, carriedQuotes)) {
                    fail(std::move(next.text));
                }
                return Outcome::End;
            }
            return retry(std::move(next.text));
        case SocketInboxEventKind::OverLimit:
            return retry(std::move(next.text));
        case SocketInboxEventKind::Message:
            break;
        }
        // A message that cannot be read may be a passing fault of the stream: a new session may pass.
        JsonCursor cursor = JsonBeginArray(next.text);
        if (!JsonCursorValid(cursor)) {
            return retry("Alpaca returned an invalid WebSocket message");
        }
        bool changed = false;
        while (const auto element = JsonNextElement(cursor)) {
            if (handleEvent(*element, changed) == Outcome::End) {
                return Outcome::End;
            }
        }
        // A malformed tail still leads to a retry, and the events handled before it stay applied.
        if (!JsonCursorValid(cursor)) {
            return retry("Alpaca returned an invalid WebSocket event array");
        }
        // Quotes are published at most once per message, after all of its events.
        if (changed && phase == 4) {
            PublishStateIfCurrent(token, ConnectionStateLive, MakeQuotes(states), {});
        }
        return IsOperationCurrent(token) ? Outcome::Continue : Outcome::End;
    };

    // Uses TryNext so that draining during the bootstrap never blocks.
    drain = [&]() {
        while (auto next = inboxRef.TryNext()) {
            if (handleInboxEvent(std::move(*next)) == Outcome::End) {
                return Outcome::End;
            }
        }
        return Outcome::Continue;
    };

    // Blocks on the inbox until an event ends the session.
    while (handleInboxEvent(inboxRef.WaitNext()) == Outcome::Continue) {
    }
}

}  // namespace vantora::broker
