/*
 * Runs one Schwab Streamer session for a subscription request, from the first rows on screen to
 * the end of the live stream. It publishes placeholder rows overlaid with values carried from an
 * earlier session, then obtains an access token and bootstrap data. Next it opens a WebSocket
 * whose callbacks feed a bounded inbox, and sends the login. One loop drains the inbox. Notify
 * codes and response envelopes move the phase from awaiting login through awaiting subscriptions
 * to live. Data messages update per-symbol states that are copied into rows, and heartbeats in the
 * live phase trigger access-token checks.
 */
#include <string>
#include <utility>

#include "broker/BrokerTransport.h"
#include "broker/ConnectionScope.h"
#include "broker/SecureUrl.h"
#include "broker/schwab/SchwabClientImplementation.h"
#include "broker/schwab/SchwabStreamerMessages.h"
#include "broker/schwab/SchwabStreamerRequests.h"

namespace vantora::broker {
namespace {

using diagnostics::DiagnosticLevel;
using transport::SocketInboxEventKind;

// Bounds on the inbox's queued bytes and queued events, and on one outgoing frame; the inbox also
// caps each message at MaxStreamerMessageBytes.
constexpr std::uint64_t MaxQueuedBytes = 1048576;
constexpr std::uint64_t MaxQueuedEvents = 4096;
constexpr std::uint64_t MaxSendBytes = 65536;

// The phase only moves forward. A confirmed login leads to AwaitingSubscriptions, and both
// subscription confirmations lead to Live.
enum class Phase : std::uint8_t { AwaitingLogin, AwaitingSubscriptions, Live };

// Results of CheckTokenOnHeartbeat. Only an actual heartbeat yields TokenCurrent, TokenDue or
// ClockInvalid; any other valid message yields Nothing.
inline constexpr std::uint8_t HeartbeatNothing = 0;
inline constexpr std::uint8_t HeartbeatTokenCurrent = 1;
inline constexpr std::uint8_t HeartbeatTokenDue = 2;
inline constexpr std::uint8_t HeartbeatClockInvalid = 3;
inline constexpr std::uint8_t HeartbeatInvalid = 4;
inline constexpr std::uint8_t HeartbeatTooLarge = 5;

std::uint8_t CheckTokenOnHeartbeat(std::string_view text, std::int64_t accessExpiry, SchwabMarketDataClock& clock) {
    switch (ClassifyStreamerNotify(text)) {
    case StreamerNotifyHeartbeat:
        break;
    case StreamerNotifyInvalid:
        return HeartbeatInvalid;
    case StreamerNotifyTooLarge:
        return HeartbeatTooLarge;
    default:
        return HeartbeatNothing;
    }
    // The clock is read only for a heartbeat. A missing or negative time counts as an invalid
    // clock instead of being compared with the expiry.
    const auto now = clock.Now();
    if (!now || *now < 0) {
        return HeartbeatClockInvalid;
    }
    return IsAccessTokenDue(accessExpiry, *now) ? HeartbeatTokenDue : HeartbeatTokenCurrent;
}

// The New York date of the system clock's now; none when either cannot tell.
std::optional<NewYorkDate> NewYorkToday(const EasternTimeZone& zone, SchwabMarketDataClock& clock) {
    const auto now = clock.Now();
    const auto time = now && *now >= 0 ? zone.ToEasternTime(*now) : std::nullopt;
    return time ? std::optional<NewYorkDate>(time->Date()) : std::nullopt;
}

constexpr std::string_view TakeoverText = "Another Schwab Streamer connection of the same login took over";

// A code the streamer reports for a request or a connection. 11 (service not available) passes; 12
// (another connection of the same login took over) and a refused login are final, since a retry would
// only knock the other connection off in turn or be refused again.
SchwabFailure StreamerCodeFailure(std::uint64_t code) {
    SchwabFailure failure;
    failure.Set(code == StreamerCodeCloseConnection ? std::string(TakeoverText)
                                                    : "Charles Schwab Streamer returned code " + std::to_string(code),
                code == StreamerCodeServiceUnavailable);
    return failure;
}

}  // namespace

void SchwabMarketDataClient::Implementation::RunSubscription(const SubscriptionRequest& request) {
    // The main loop and each publish check this generation, so a newer request supersedes this
    // session.
    const std::uint64_t token = request.generation;
    const std::string_view firstSymbol =
        request.symbols.empty() ? std::string_view() : std::string_view(request.symbols.front());
    const EasternTimeZone zone;
    shownDay = NewYorkToday(zone, *dependencies.clock);
    // A retry or reconnect of the same list keeps each symbol's last values on screen, field by field,
    // until this session is live.
    std::vector<std::optional<Quote>> carry = TakeCarriedRows(request);
    std::vector<Quote> rows = MakePlaceholderQuotes(request.symbols);
    // Overlays carried values onto rows. It runs after each rebuild of rows from the states, until
    // carry is cleared when the session goes live.
    const auto showCarried = [&] {
        for (std::size_t i = 0; i < carry.size() && i < rows.size(); ++i) {
            if (carry[i]) {
                FillFromCarried(rows[i], *carry[i]);
            }
        }
    };
    showCarried();
    // The rows are published as connecting before the time zone check, so the symbols appear even
    // when that check fails.
    PublishStateIfCurrent(token, ConnectionStateConnecting, rows, {});

    if (!zone.IsValid()) {
        PublishFailure(request, rows, "The New York time zone is unavailable");
        return;
    }
    SchwabFailure error;
    // This first token check result is passed on to the bootstrap step as well as handled here.
    const std::uint8_t firstCheck = EnsureAccessToken(request, false, error);
    if (!HandleTokenCheckResult(request, rows, firstCheck, error)) {
        return;
    }
    BootstrapOutput bootstrap;
    if (!RunBootstrapStep(request, firstCheck, zone, rows, bootstrap)) {
        return;
    }
    if (shownDay != bootstrap.sessionDate) {
        carry.clear();  // New York midnight passed during the bootstrap
    }
    // From here shownDay is the bootstrap's session date, which the reconnect path compares with
    // the current New York date.
    shownDay = bootstrap.sessionDate;
    showCarried();
    const StreamerInfo& info = bootstrap.streamer;
    std::vector<SchwabSymbolState>& states = bootstrap.states;
    // The transport's own rule: a URL it could never connect to is final, not retried.
    const std::string& streamerUrl = info.socketUrl;
    if (!transport::ParseSecureUrl(streamerUrl, "wss")) {
        PublishFailure(request, rows, "Charles Schwab returned an invalid Streamer URL");
        return;
    }

    // The socket callbacks hold the inbox only through weak pointers. Once the inbox is gone, a
    // later callback finds nothing to lock and does nothing.
    const auto inbox = std::make_shared<transport::SocketInbox>("The Schwab", MaxStreamerMessageBytes, MaxQueuedBytes,
                                                                MaxQueuedEvents);
    const auto socket = dependencies.sockets->CreateMessageWebSocket();
    if (!socket) {
        PublishFailure(request, rows, {});
        return;
    }
    // Matches the inbox's per-message limit.
    socket->SetMaxMessageSize(static_cast<std::uint32_t>(MaxStreamerMessageBytes));
    const std::weak_ptr<transport::SocketInbox> weakInbox = inbox;
    socket->SetMessageReceivedHandler([weakInbox](const transport::WebSocketMessageEvent& event) {
        transport::ReadWebSocketMessage(weakInbox, event, "Reading the Schwab WebSocket message");
    });
    socket->SetClosedHandler([weakInbox](std::uint16_t status) {
        if (const auto locked = weakInbox.lock()) {
            locked->CloseWithStatus(status);
        }
    });
    // Nothing else owns the socket and inbox when adoption fails, so they are stopped and closed
    // here before returning.
    if (!AdoptConnection(token, socket, inbox)) {
        inbox->Stop();
        transport::CloseSocket(socket);
        return;
    }
    const transport::ConnectionScope<Implementation> scope(*this, socket, inbox);

    std::string sendError;
    // A failed connect is recorded as transient, with the transport's text, and ends the session
    // through EndWithFailure.
    if (!transport::AwaitRegisteredOperation(socket->ConnectAsync(streamerUrl), *this, token,
                                             "Connecting to the Schwab WebSocket", sendError)) {
        error.Set(std::move(sendError), true);
        EndWithFailure(request, rows, std::move(error));
        return;
    }
    LogSchwabEvent(DiagnosticLevel::Info, "websocket_connected", firstSymbol,
                   "The Schwab Streamer WebSocket is connected");

    // Returns false with error set. A frame that could not be built is a non-transient failure
    // named by preparing. A send failure is transient and carries the transport's text when it
    // gave one.
    const auto send = [&](std::string_view text, std::string_view preparing, bool built) {
        if (!built) {
            error.Set(std::string(preparing), false);
            return false;
        }
        sendError.clear();
        if (!transport::SendWebSocketText(*socket, text, *this, token, MaxSendBytes,
                                          "Sending the Schwab WebSocket message", sendError)) {
            error.Set(sendError.empty() ? std::string(preparing) : std::move(sendError), true);
            return false;
        }
        return true;
    };
    {
        sensitive::SensitiveString login;
        const bool built = BuildStreamerLoginRequest(info, session->tokens.accessToken.view(), login);
        if (!send(login.view(), "Preparing the Schwab Streamer login failed", built)) {
            EndWithFailure(request, rows, std::move(error));
            return;
        }
    }
    LogSchwabEvent(DiagnosticLevel::Info, "streamer_login_sent", firstSymbol,
                   "The Schwab Streamer login request was sent");

    Phase phase = Phase::AwaitingLogin;
    // Each subscription is confirmed separately because the two SUBS replies may arrive in one
    // envelope or in separate messages.
    bool levelOneConfirmed = false;
    bool chartConfirmed = false;
    std::vector<StreamerResponse> responses;
    StreamerDataScratch scratch;
    std::string subscription;
    const LinuxSchwabTimeConverter converter(zone);
    // A refresh that fails for a passing reason while the access token still works is tried again later.
    ReconnectBackoff refreshBackoff(dependencies.backoff);
    // A default time point is never later than a steady now, so the first due heartbeat attempts a
    // refresh at once.
    SteadyClock::time_point nextRefreshAttempt{};  // the epoch: no wait

    const auto fail = [&](SchwabFailure failure) { EndWithFailure(request, rows, std::move(failure)); };
    const auto failText = [&](std::string text, bool transient) {
        SchwabFailure failure;
        failure.Set(std::move(text), transient);
        fail(std::move(failure));
    };
    const auto failWithCode = [&](std::uint64_t code) {
        if (code == StreamerCodeCloseConnection) {
            LogSchwabEvent(DiagnosticLevel::Error, "streamer_connection_taken_over", firstSymbol, TakeoverText);
        }
        fail(StreamerCodeFailure(code));
    };

    while (IsOperationCurrent(token)) {
        // A wait that ends after streamSilenceLimit with nothing becomes a ReadFailed event. With
        // a limit count of 45500 the text says 45 seconds, since the division truncates.
        auto waited = inbox->WaitNextFor(dependencies.streamSilenceLimit);
        if (!waited) {
            // Neither data nor a heartbeat: the stream is dead even if the socket still answers pings.
            waited = transport::SocketInboxEvent{SocketInboxEventKind::ReadFailed,
                                                 "The Schwab Streamer sent nothing for " +
                                                     std::to_string(dependencies.streamSilenceLimit.count() / 1000) +
                                                     " seconds"};
        }
        transport::SocketInboxEvent& next = *waited;
        switch (next.kind) {
        case SocketInboxEventKind::Stopped:
            return;
        case SocketInboxEventKind::Closed:
        case SocketInboxEventKind::ReadFailed:
            // Only a live session reconnects by itself. If the New York date differs from
            // shownDay, shownDay is cleared and the reconnect gets placeholders instead of the old
            // rows. A session that was not live, or whose reconnect was not scheduled, ends with a
            // transient failure.
            if (phase == Phase::Live) {
                if (NewYorkToday(zone, *dependencies.clock) != shownDay) {
                    shownDay.reset();  // the trading day has moved on: its values are not kept
                }
                if (ScheduleAutomaticReconnect(request, next.text,
                                               shownDay ? rows : MakePlaceholderQuotes(request.symbols))) {
                    return;
                }
            }
            failText(std::move(next.text), true);
            return;
        case SocketInboxEventKind::OverLimit:
            failText(std::move(next.text), true);
            return;
        case SocketInboxEventKind::Message:
            break;
        }
        const std::string_view text = next.text;

        // A notify code that is not a success ends the session before the message is read as
        // responses or data.
        if (const auto code = FindStreamerNotifyCode(text); code && !IsStreamerSuccessCode(*code)) {
            failWithCode(*code);
            return;
        }

        // responses is reused across messages. A StreamerNotThisKind result skips the response
        // handling and goes straight to the data parser.
        const StreamerParseResult responseResult = ParseStreamerResponses(text, info.correlId, responses);
        if (responseResult == StreamerInvalidMessage || responseResult == StreamerMessageTooLarge) {
            failText("Charles Schwab returned an invalid Streamer response", true);
            return;
        }
        if (responseResult == StreamerResponsesParsed) {
            for (const StreamerResponse& response : responses) {
                if (!IsStreamerSuccessCode(response.code)) {
                    failWithCode(response.code);
                    return;
                }
                if (phase == Phase::AwaitingLogin) {
                    // The first response must answer the login, which was sent as ADMIN LOGIN with
                    // request id "0". Only then is the subscription for every request symbol sent.
                    if (response.service != "ADMIN" || response.command != "LOGIN" || response.requestid != "0") {
                        failText("Charles Schwab returned an unexpected Streamer response", false);
                        return;
                    }
                    LogSchwabEvent(DiagnosticLevel::Info, "streamer_login_confirmed", firstSymbol,
                                   "Schwab Streamer confirmed login");
                    const bool built = BuildStreamerSubscriptionRequest(info, request.symbols, subscription);
                    if (!send(subscription, "Preparing the Schwab subscriptions failed", built)) {
                        fail(std::move(error));
                        return;
                    }
                    phase = Phase::AwaitingSubscriptions;
                } else if (phase == Phase::AwaitingSubscriptions) {
                    // Confirmations are matched against the request ids "1" and "2" that
                    // BuildStreamerSubscriptionRequest gives the level-one and chart
                    // subscriptions.
                    if (response.command != "SUBS") {
                        failText("Charles Schwab returned an unexpected Streamer response", false);
                        return;
                    }
                    if (response.service == "LEVELONE_EQUITIES" && response.requestid == "1") {
                        levelOneConfirmed = true;
                    } else if (response.service == "CHART_EQUITY" && response.requestid == "2") {
                        chartConfirmed = true;
                    } else {
                        failText("Charles Schwab confirmed an unexpected subscription", false);
                        return;
                    }
                } else {
                    failText("Charles Schwab returned an unexpected Streamer response", false);
                    return;
                }
            }
            // Once both are confirmed, the carried values give way to the parsed states and the
            // rows are published as live. The phase change then enables the heartbeat handling
            // below.
            if (levelOneConfirmed && chartConfirmed && phase == Phase::AwaitingSubscriptions) {
                LogSchwabEvent(DiagnosticLevel::Info, "subscriptions_confirmed", firstSymbol,
                               "Schwab Streamer confirmed all subscriptions");
                carry.clear();
                for (std::size_t i = 0; i < states.size(); ++i) {
                    rows[i] = states[i].quote;
                }
                PublishStateIfCurrent(token, ConnectionStateLive, rows, credentialNote);
                MarkLive(token);
                phase = Phase::Live;
            }
        }

        StreamerParseError parseError;
        // Data is parsed on every message, even before the session is live, so the states are
        // already filled when the confirmation arrives.
        const StreamerParseResult dataResult =
            ParseStreamerData(text, bootstrap.sessionDate, converter, states, parseError, scratch);
        // A new market session makes the current values stale, so placeholders go with the
        // reconnect. If no reconnect is scheduled, the loop carries on.
        if (dataResult == StreamerSessionAdvanced) {
            shownDay.reset();
            if (ScheduleAutomaticReconnect(request, "The New York market session advanced",
                                           MakePlaceholderQuotes(request.symbols))) {
                return;
            }
        } else if (dataResult >= StreamerUnexpectedSymbol) {
            LogSchwabEvent(DiagnosticLevel::Error, "stream_data_rejected", firstSymbol,
                           FormatStreamerParseError(parseError));
            failText("Charles Schwab returned invalid Streamer market data", true);
            return;
        } else if (dataResult == StreamerDataChanged) {
            for (std::size_t i = 0; i < states.size(); ++i) {
                rows[i] = states[i].quote;
            }
            showCarried();
            if (phase == Phase::Live) {
                PublishStateIfCurrent(token, ConnectionStateLive, rows, credentialNote);
            }
        }
        // Heartbeat and token handling run only in the live phase.
        if (phase != Phase::Live) {
            continue;
        }

        const std::uint8_t heartbeat = CheckTokenOnHeartbeat(text, session->tokens.accessExpiry, *dependencies.clock);
        // FollowCredentialSave is told whether this message was a heartbeat read with a usable
        // clock. When it returns true, the rows are republished with the current credentialNote.
        if (FollowCredentialSave(request, heartbeat == HeartbeatTokenCurrent || heartbeat == HeartbeatTokenDue)) {
            PublishStateIfCurrent(token, ConnectionStateLive, rows, credentialNote);
        }
        switch (heartbeat) {
        case HeartbeatClockInvalid:
            LogSchwabEvent(DiagnosticLevel::Error, "stream_token_refresh_clock_invalid", firstSymbol,
                           "The system clock is invalid during Schwab token refresh");
            failText("The system clock is invalid", false);
            return;
        case HeartbeatInvalid:
        case HeartbeatTooLarge:
            failText("Charles Schwab returned an invalid Streamer response", true);
            return;
        case HeartbeatTokenDue: {
            const auto steadyNow = SteadyClock::now();
            // A due token is refreshed at most once per backoff window, and a success resets the
            // backoff. Any outcome other than success or a transient failure before expiry ends
            // the session through HandleTokenCheckResult.
            if (steadyNow < nextRefreshAttempt) {
                break;
            }
            error.Clear();
            const std::uint8_t check = EnsureAccessToken(request, true, error);
            if (check == TokenCheckCurrent || check == TokenCheckRefreshed) {
                refreshBackoff.Reset();
                nextRefreshAttempt = {};
                break;
            }
            const auto now = dependencies.clock->Now();
            if (check == TokenCheckFailed && error.transient && now && *now < session->tokens.accessExpiry) {
                // The stream keeps the token it logged in with; try again before it runs out.
                nextRefreshAttempt = steadyNow + refreshBackoff.NextDelay(steadyNow);
                LogSchwabEvent(DiagnosticLevel::Warning, "token_refresh_retry_scheduled", firstSymbol, error.text);
                break;
            }
            HandleTokenCheckResult(request, rows, check, error);
            return;
        }
        default:
            break;
        }
    }
}

}  // namespace vantora::broker
